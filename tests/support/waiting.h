#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexa::testing {

// Polls `condition` until it holds or `limit` passes; for effects of a real sound server, whose
// timing the test does not control. Answers whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Collects what a capture delivers on its own thread, for the test thread to inspect.
template <typename Item>
class Collector {
public:
    void add(Item item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    std::vector<Item> items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Item> items_;
};

}  // namespace vexa::testing
