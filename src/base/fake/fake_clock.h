#pragma once

#include <atomic>

#include "base/clock.h"

namespace vexa::fake {

// A clock that moves only when the test says so, or when the code under test sleeps on it.
class FakeClock final : public Clock {
public:
    TimePoint now() const override { return TimePoint(std::chrono::nanoseconds(now_.load())); }
    void sleepFor(std::chrono::nanoseconds span) const override { now_ += span.count(); }
    void advance(std::chrono::nanoseconds step) { now_ += step.count(); }

private:
    // Far from the epoch, so that the most distant past stays distinguishable from the start.
    mutable std::atomic<long long> now_{
        std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

}  // namespace vexa::fake
