#pragma once

#include <mutex>
#include <thread>

namespace vexa {

class SerialQueue;

// Checks that an object is used from one sequence: the tasks of one serial queue (run on its
// thread or on a sync() caller's), or, outside every queue, one thread. It binds to the first
// call it checks, so an object made on one thread may be used on the queue it is handed to.
// For debug builds' asserts, where a comment would otherwise say the rule:
//   assert(sequence_.isCurrent());
class SequenceChecker {
public:
    bool isCurrent() const;

private:
    mutable std::mutex mutex_;
    mutable bool bound_ = false;
    mutable const SerialQueue* queue_ = nullptr;
    mutable std::thread::id thread_;
};

}  // namespace vexa
