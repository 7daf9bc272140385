#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_format.h"
#include "base/error.h"

namespace vexa::media {

// The encoding of every file the recorder writes: AAC-LC at audio::speechRate, one channel,
// 32 kbit/s.
struct AacSettings {
    static constexpr int bitRate = 32000;
    static constexpr int frameSize = 1024;  // samples per packet
    // The encoder's start-up delay: its first packet begins this many samples before the audio.
    static constexpr int priming = 1024;
};

// One encoded packet. `pts` counts samples from the first sample handed to the encoder, so the
// first packet, which carries the priming, has pts -1024.
struct AacPacket {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0;
    std::int64_t duration = 0;
};

// One continuous AAC stream. Kept apart from any file so that one stream can be cut into several
// files at packet boundaries without a new priming at every cut.
class AacEncoder {
public:
    virtual ~AacEncoder() = default;
    // Takes any number of 16 kHz mono samples; appends the packets that are complete.
    virtual std::optional<PlatformError> encode(const float* samples, std::size_t count,
                                                std::vector<AacPacket>& packets) = 0;
    // Ends the stream: encodes what is held back, padding the last packet, and appends the rest.
    virtual std::optional<PlatformError> flush(std::vector<AacPacket>& packets) = 0;
    // The decoder configuration every file of this stream carries.
    virtual const std::vector<std::uint8_t>& decoderConfig() const = 0;
};

// What an encoder spends on a stream. `full` gives the files' settings; `light` a stream beside
// them that costs about two thirds of the CPU: fewer bits (about 22 kbit/s), so a narrower band
// (to about 6.5 kHz), and no temporal noise shaping.
enum class AacWeight { full, light };

Result<std::unique_ptr<AacEncoder>> makeAacEncoder(AacWeight weight = AacWeight::full);

}  // namespace vexa::media
