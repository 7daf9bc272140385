#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"

namespace vexa::audio {

// The microphone's samples, come in any amounts, handed to a processor that works in whole frames
// of `frameSize`; what does not fill a frame waits for the next samples. At the end, the samples
// still waiting are processed as if silence completed their frame; what that silence makes is the
// last of the output, for the caller to cut (a processor that holds frames back may hand it over
// only later).
class NearEndFrames {
public:
    // Processes one whole frame, appending what it makes to `processed`.
    using ProcessFrame = std::function<std::optional<PlatformError>(
        const float* frame, std::vector<float>& processed)>;

    explicit NearEndFrames(std::size_t frameSize) : frameSize_(frameSize) {}

    // On the first failure, the frames after the failed one keep waiting.
    std::optional<PlatformError> process(const float* samples, std::size_t count,
                                         std::vector<float>& processed,
                                         const ProcessFrame& processFrame);
    std::optional<PlatformError> flush(std::vector<float>& processed,
                                       const ProcessFrame& processFrame);

private:
    const std::size_t frameSize_;
    std::vector<float> held_;
};

}  // namespace vexa::audio
