#pragma once

#include <cstddef>
#include <vector>

#include "audio/audio_format.h"
#include "audio/rate_matched_queue.h"

namespace vexa::meeting {

// The computer's own sound waiting to be mixed into the microphone, at audio::speechRate, mono.
// Mixing starts only once a cushion beyond a whole microphone buffer has built up, and stops as
// soon as a buffer cannot be covered. In between, the sound is taken at the pace of the
// microphone's clock, not the output's: the two devices' crystals differ, and taken sample for
// sample the cushion would drain (gaps in the other side's voice) or grow (its delay sliding
// later and later). Writer queue only.
class ComputerQueue {
public:
    static constexpr std::size_t margin = 2400;  // 0.15 s
    static constexpr std::size_t limit = audio::speechRate;  // 1 s
    // The computer's sound may come up to 20 ms earlier or later against the microphone before
    // its pace is changed: a shift that small goes unnoticed, while chasing it bends the sound's
    // pitch for seconds at a time.
    static constexpr std::size_t tolerance = 320;

    // New sound at the end. Past a second of backlog only the newest 0.15 s are kept: the pace
    // follows the clocks, so only a stall of the microphone's path (an engine restart, the
    // writer off) gets this far, and then the old sound is no use.
    void receive(const std::vector<float>& samples);
    // Adds the queued sound to `samples` in place, clamped to [-1, 1].
    void mixInto(float* samples, std::size_t count);

    std::size_t size() const { return queue_.size(); }
    bool flowing() const { return queue_.flowing(); }

private:
    audio::RateMatchedQueue queue_{audio::speechRate, margin, tolerance};
    std::vector<float> taken_;
};

}  // namespace vexa::meeting
