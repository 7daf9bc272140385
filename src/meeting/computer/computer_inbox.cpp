#include "meeting/computer/computer_inbox.h"

namespace vexa::meeting {

bool ComputerInbox::add(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    const bool wasBelow = waiting_.size() < wakeAt;
    waiting_.insert(waiting_.end(), samples.begin(), samples.end());
    return wasBelow && waiting_.size() >= wakeAt;
}

void ComputerInbox::moveInto(ComputerQueue& queue) {
    {
        std::lock_guard lock(mutex_);
        taking_.swap(waiting_);
    }
    if (!taking_.empty()) queue.receive(taking_);
    taking_.clear();
}

}  // namespace vexa::meeting
