/*
 * Cuts samples that come in any amounts into whole frames for a callback; held_ carries the
 * remainder from call to call until flush pads it.
 */
#include "audio/near_end_frames.h"

namespace vexa::audio {

std::optional<PlatformError> NearEndFrames::process(const float* samples, std::size_t count,
                                                    std::vector<float>& processed,
                                                    const ProcessFrame& processFrame) {
    held_.insert(held_.end(), samples, samples + count);
    std::size_t offset = 0;
    for (; held_.size() - offset >= frameSize_; offset += frameSize_) {
        if (auto error = processFrame(held_.data() + offset, processed)) {
            // The failed frame goes too, so it is not tried again.
            held_.erase(held_.begin(),
                        held_.begin() + static_cast<std::ptrdiff_t>(offset + frameSize_));
            return error;
        }
    }
    // With frames of 160 and 400 samples held, offset ends at 320 and 80 wait.
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(offset));
    return std::nullopt;
}

std::optional<PlatformError> NearEndFrames::flush(std::vector<float>& processed,
                                                  const ProcessFrame& processFrame) {
    if (held_.empty()) return std::nullopt;
    held_.resize(frameSize_, 0.0f);
    auto error = processFrame(held_.data(), processed);
    // Emptied even on failure, so a second flush does nothing.
    held_.clear();
    return error;
}

}  // namespace vexa::audio
