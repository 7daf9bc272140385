#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "media/ffmpeg/ffmpeg_util.h"

namespace vexa::media {

// Decodes raw AAC packets of one stream, mono, one 1024-sample frame per packet. The first
// frame after opening lacks its predecessor's overlap and is not the audio: callers start a
// packet early and drop its frame.
class AacPacketDecoder {
public:
    static Result<std::unique_ptr<AacPacketDecoder>> open(
        const std::vector<std::uint8_t>& config);
    // Forgets the stream decoded so far, as a newly opened decoder would: its next frame lacks
    // an overlap again. Far cheaper than opening another decoder.
    void restart();
    // Appends the packet's frame to `out`.
    std::optional<PlatformError> decode(std::span<const std::uint8_t> packet,
                                        std::vector<float>& out);

private:
    CodecContextPtr context_;
    PacketPtr packet_;
    FramePtr frame_;
};

}  // namespace vexa::media
