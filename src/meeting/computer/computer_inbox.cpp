#include "meeting/computer/computer_inbox.h"

#include <algorithm>

namespace vexa::meeting {

// Sound joins the latest batch of its source, so that one source's blocks cost one batch
// between two takes; the sources' order among themselves does not matter.
bool ComputerInbox::add(ComputerSource source, const std::vector<float>& samples,
                        std::optional<audio::CaptureTime> playedAt) {
    std::lock_guard lock(mutex_);
    const bool wasBelow = waitingSamples_ < wakeAt;
    auto last = std::find_if(waiting_.rbegin(), waiting_.rend(),
                             [&](const Batch& batch) { return batch.source == source; });
    if (last == waiting_.rend() || last->ended || playedAt || last->playedAt) {
        waiting_.push_back({source, {}, false, playedAt});
        last = waiting_.rbegin();
    }
    last->samples.insert(last->samples.end(), samples.begin(), samples.end());
    waitingSamples_ += samples.size();
    return wasBelow && waitingSamples_ >= wakeAt;
}

void ComputerInbox::end(ComputerSource source) {
    std::lock_guard lock(mutex_);
    waiting_.push_back({source, {}, true});
}

void ComputerInbox::moveInto(ComputerQueue& queue) {
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) return;
        taking_.swap(waiting_);
        waitingSamples_ = 0;
    }
    for (const auto& batch : taking_) {
        queue.receive(batch.source, batch.samples, batch.playedAt);
        if (batch.ended) queue.end(batch.source);
    }
    taking_.clear();
}

}  // namespace vexa::meeting
