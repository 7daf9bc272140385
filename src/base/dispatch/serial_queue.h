#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vexa {

// A labelled serial work queue with its own thread: tasks run one at a time, in submission order.
// async() and sync() are safe from any thread except the queue's own, where sync() would wait for
// itself. The destructor runs what was already submitted, then joins the thread.
//
// A sync() task finds the queue idle most of the time, and then runs on the caller's thread, the
// queue held for it meanwhile, as a dispatch queue does: the caller waits for it either way, and
// handing it to the queue's thread and back would cost two thread switches, which is most of what
// a capture thread handing the writer every buffer spends.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);
    // Runs `task` on the queue (on this thread if nothing else holds the queue) and returns once
    // it has run.
    void sync(const std::function<void()>& task);

    // Runs `read` on the queue and hands back what it answered.
    template <typename Read>
    auto read(Read read) -> decltype(read()) {
        decltype(read()) result{};
        sync([&] { result = read(); });
        return result;
    }

    // Whether the calling thread is running one of this queue's tasks.
    bool isCurrent() const { return running_ == this; }
    // The queue whose task the calling thread is running, the innermost; null outside them.
    static const SerialQueue* current() { return running_; }
    const std::string& label() const { return label_; }

private:
    void serve();
    // Takes the queue for the calling thread if nothing runs or waits on it.
    bool holdIfIdle();
    void release();
    void runHere(const std::function<void()>& task);

    static thread_local const SerialQueue* running_;

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    bool held_ = false;  // a task runs, on the queue's thread or a sync() caller's
    std::thread thread_;
};

}  // namespace vexa
