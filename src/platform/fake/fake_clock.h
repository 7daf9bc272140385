#pragma once

#include <atomic>

#include "platform/clock.h"

namespace vexa::platform::fake {

// A clock that moves only when the test says so.
class FakeClock final : public Clock {
public:
    TimePoint now() const override { return TimePoint(std::chrono::nanoseconds(now_.load())); }
    void advance(std::chrono::nanoseconds step) { now_ += step.count(); }
    void set(std::chrono::nanoseconds sinceStart) { now_ = sinceStart.count(); }

private:
    // Far from zero, so that "the most distant past" stays distinguishable from the start.
    std::atomic<long long> now_{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
};

}  // namespace vexa::platform::fake
