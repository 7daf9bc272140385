#include "meeting/computer/computer_queue.h"

#include <algorithm>

namespace vexa::meeting {

void ComputerQueue::receive(const std::vector<float>& samples) {
    queue_.push(samples.data(), samples.size());
    if (queue_.size() > limit) queue_.keepNewest(margin);
}

void ComputerQueue::mixInto(float* samples, std::size_t count) {
    taken_.resize(count);
    const std::size_t mixed = queue_.take(taken_.data(), count);
    for (std::size_t i = 0; i < mixed; ++i) {
        samples[i] = std::max(-1.0f, std::min(1.0f, samples[i] + taken_[i]));
    }
}

}  // namespace vexa::meeting
