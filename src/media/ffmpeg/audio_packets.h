#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "media/ffmpeg/ffmpeg_files.h"

namespace vexa::media {

// The first audio stream of a file we opened ourselves, read packet by packet.
class AudioPackets {
public:
    static Result<std::unique_ptr<AudioPackets>> open(const std::filesystem::path& path);

    const AVStream* stream() const { return file_->context()->streams[index_]; }
    const AVCodecParameters& parameters() const { return *stream()->codecpar; }
    AVRational timeBase() const { return stream()->time_base; }
    std::vector<std::uint8_t> decoderConfig() const;
    // The audio's length in samples at its own rate, as the container states it; 0 when unknown.
    std::int64_t frames() const;

    // The next whole packet of the stream; null at its end, or with `error` set when reading
    // failed. A packet cut short by a killed writer is left out, with nothing after it lost.
    const AVPacket* next(std::optional<PlatformError>& error);

private:
    AudioPackets() = default;

    std::unique_ptr<InputFile> file_;
    int index_ = -1;
    PacketPtr packet_;
};

}  // namespace vexa::media
