/*
 * Sound is appended at the back by one method and mixed from the front by the other, with a flag
 * that remembers between calls whether the cushion has been reached.
 */
#include "meeting/recorder/computer_queue.h"

#include <algorithm>

namespace vexa::meeting {

void ComputerQueue::receive(const std::vector<float>& samples) {
    queue_.insert(queue_.end(), samples.begin(), samples.end());
    if (queue_.size() > limit) {
        queue_.erase(queue_.begin(), queue_.end() - static_cast<std::ptrdiff_t>(margin));
    }
}

void ComputerQueue::mixInto(float* samples, std::size_t count) {
    if (!flowing_) {
        // A 1600-sample buffer waits for 4000 queued samples; until then the microphone's samples
        // stay untouched.
        if (queue_.size() < count + margin) return;
        flowing_ = true;
    }
    const std::size_t queued = queue_.size();
    const std::size_t mixed = std::min(queued, count);
    for (std::size_t i = 0; i < mixed; ++i) {
        samples[i] = std::max(-1.0f, std::min(1.0f, samples[i] + queue_[i]));
    }
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(mixed));
    // An exact fit keeps the flow on, even though the queue is now empty.
    if (queued < count) flowing_ = false;
}

}  // namespace vexa::meeting
