#pragma once

#include <chrono>
#include <thread>

namespace vexa {

// A monotonic clock: supervision measures durations on it, so a change of the system's time of
// day can neither trigger nor delay anything.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Blocks the calling thread for `span` of this clock's time.
    virtual void sleepFor(std::chrono::nanoseconds span) const = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::nanoseconds span) const override {
        std::this_thread::sleep_for(span);
    }
};

}  // namespace vexa
