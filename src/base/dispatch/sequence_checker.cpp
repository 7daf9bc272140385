/*
 * Records the first caller's queue and thread under a lock, then tests later callers against them.
 */
#include "base/dispatch/sequence_checker.h"

#include "base/dispatch/serial_queue.h"

namespace vexa {

bool SequenceChecker::isCurrent() const {
    const SerialQueue* queue = SerialQueue::current();
    const auto thread = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    if (!bound_) {
        bound_ = true;
        queue_ = queue;
        thread_ = thread;
        return true;
    }
    // Bound outside every queue, it rejects the same thread while that runs a queue's task through
    // sync().
    return queue_ ? queue == queue_ : queue == nullptr && thread == thread_;
}

}  // namespace vexa
