#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vexa::platform {

// A labelled serial work queue with its own thread: tasks run one at a time, in submission order.
// async() and sync() are safe from any thread except the queue's own, where sync() would wait for
// itself. The destructor runs what was already submitted, then joins the thread.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> task);
    // Runs `task` on the queue and returns once it has run.
    void sync(const std::function<void()>& task);

    // Runs `read` on the queue and hands back what it answered.
    template <typename Read>
    auto read(Read read) -> decltype(read()) {
        decltype(read()) result{};
        sync([&] { result = read(); });
        return result;
    }

    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
    const std::string& label() const { return label_; }

private:
    void serve();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace vexa::platform
