#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "base/dispatch/main_queue.h"

namespace vexa::fake {

// A main queue the test serves by hand: posted tasks wait until runPosted(), and a timer ticks
// only when the test calls tick().
class FakeMainQueue final : public MainQueue {
public:
    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }

    std::unique_ptr<Timer> repeat(std::chrono::milliseconds interval,
                                  std::function<void()> handler) override {
        interval_ = interval;
        handler_ = std::make_shared<std::function<void()>>(std::move(handler));
        return std::make_unique<FakeTimer>(handler_);
    }

    // Runs what was posted so far, in order, on the calling thread; answers how many ran.
    int runPosted() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(posted_);
        }
        for (auto& task : tasks) task();
        return static_cast<int>(tasks.size());
    }

    bool timerArmed() const { return handler_ && *handler_; }
    std::chrono::milliseconds interval() const { return interval_; }
    void tick() {
        if (timerArmed()) (*handler_)();
    }

private:
    struct FakeTimer final : Timer {
        explicit FakeTimer(std::shared_ptr<std::function<void()>> handler)
            : handler(std::move(handler)) {}
        void cancel() override { *handler = nullptr; }
        std::shared_ptr<std::function<void()>> handler;
    };

    std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::shared_ptr<std::function<void()>> handler_;
    std::chrono::milliseconds interval_{0};
};

}  // namespace vexa::fake
