#include "base/dispatch/serial_queue.h"

#include <pthread.h>

#include <cassert>
#include <utility>

namespace vexa {

thread_local const SerialQueue* SerialQueue::running_ = nullptr;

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

// Waiting for the queue's thread puts the caller to sleep until the task has run. A semaphore
// would spin first, yielding the processor again and again while the task runs: a capture thread
// handing every buffer to the writer did so dozens of times a second, for nothing but CPU.
void SerialQueue::sync(const std::function<void()>& task) {
    assert(!isCurrent() && "sync() on a serial queue from its own thread would wait forever");
    if (holdIfIdle()) return runHere(task);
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

// Tasks queued before this one must run first, so the queue is taken only when none waits.
bool SerialQueue::holdIfIdle() {
    std::lock_guard lock(mutex_);
    if (held_ || !tasks_.empty()) return false;
    held_ = true;
    return true;
}

void SerialQueue::release() {
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        held_ = false;
        queued = !tasks_.empty();
    }
    // Tasks queued meanwhile found the queue held; its thread waits to be told it is free. Told
    // for nothing, it would wake with every buffer.
    if (queued) wake_.notify_one();
}

void SerialQueue::runHere(const std::function<void()>& task) {
    struct Held {
        SerialQueue& queue;
        const SerialQueue* outer = std::exchange(running_, &queue);
        ~Held() {
            running_ = outer;
            queue.release();
        }
    } held{*this};
    task();
}

void SerialQueue::serve() {
    running_ = this;
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !held_ && (closing_ || !tasks_.empty()); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            held_ = true;
        }
        task();
        std::lock_guard lock(mutex_);
        held_ = false;
    }
}

}  // namespace vexa
