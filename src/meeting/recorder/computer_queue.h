#pragma once

#include <cstddef>
#include <deque>
#include <vector>

namespace vexa::meeting {

// The computer's own sound waiting to be mixed into the microphone, 16 kHz mono. Mixing starts
// only once a cushion beyond a whole microphone buffer has built up, and stops as soon as a
// buffer cannot be covered, so the two sources stay close without stuttering. Writer queue only.
class ComputerQueue {
public:
    static constexpr std::size_t margin = 2400;  // 0.15 s
    static constexpr std::size_t limit = 16000;  // 1 s

    // New sound at the end; past a second of backlog only the newest 0.15 s are kept, so the
    // computer's sound never drifts far behind the microphone.
    void receive(const std::vector<float>& samples);
    // Adds the queued sound to `samples` in place, clamped to [-1, 1].
    void mixInto(float* samples, std::size_t count);

    std::size_t size() const { return queue_.size(); }
    bool flowing() const { return flowing_; }

private:
    std::deque<float> queue_;
    bool flowing_ = false;
};

}  // namespace vexa::meeting
