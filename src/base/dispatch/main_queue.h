#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vexa {

class Timer {
public:
    virtual ~Timer() = default;
    // After it returns, the handler is not called again.
    virtual void cancel() = 0;
};

// The main thread's queue as the code above the platform sees it: tasks and timer ticks run on
// the main thread, one at a time, never concurrently with other main-thread work.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    // Safe from any thread.
    virtual void post(std::function<void()> task) = 0;
    // First tick one interval from now, then one per interval. Main thread.
    virtual std::unique_ptr<Timer> repeat(std::chrono::milliseconds interval,
                                          std::function<void()> handler) = 0;
};

}  // namespace vexa
