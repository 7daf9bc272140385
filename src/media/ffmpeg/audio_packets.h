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

    // The next packet of what the stream really holds: its packets up to the first one that
    // cannot be read (cut short by a kill, past a damaged spot), in the order of their times,
    // without those whose time does not advance (a fragment written twice). Null at its end.
    const AVPacket* next();
    // Why packets were left out, once next() has said something was: reading stopped before the
    // end of the file, or a packet repeated an earlier time.
    const std::optional<PlatformError>& damage() const { return damage_; }
    // How far into the file the packets read so far reach: the end of the furthest one.
    std::uint64_t readTo() const { return readTo_; }
    const Mp4Fragments& fragments() const { return file_->fragments(); }

private:
    AudioPackets() = default;

    std::unique_ptr<InputFile> file_;
    int index_ = -1;
    PacketPtr packet_;
    std::int64_t lastPts_ = AV_NOPTS_VALUE;
    std::uint64_t readTo_ = 0;
    bool ended_ = false;
    std::optional<PlatformError> damage_;
};

}  // namespace vexa::media
