#include "platform/dispatch/serial_queue.h"

#include <pthread.h>

#include <cassert>

namespace vexa::platform {

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { serve(); });
    // Thread names are limited to 15 bytes; the start of the label is what a debugger shows.
    pthread_setname_np(thread_.native_handle(), label_.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

// The caller sleeps until the task has run. A semaphore would spin first, yielding the processor
// again and again while the task runs: a capture thread handing every buffer to the writer did so
// dozens of times a second, for nothing but CPU.
void SerialQueue::sync(const std::function<void()>& task) {
    assert(!isCurrent() && "sync() on a serial queue from its own thread would wait forever");
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    async([&] {
        task();
        // Notified with the lock held: the caller cannot see `done` and return, taking `ran` with
        // it, before the notification is over.
        std::lock_guard lock(mutex);
        done = true;
        ran.notify_one();
    });
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
}

void SerialQueue::serve() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace vexa::platform
