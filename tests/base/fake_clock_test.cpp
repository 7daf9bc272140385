// The fake clock moves only when a test moves it.
#include <gtest/gtest.h>

#include "base/fake/fake_clock.h"

namespace vexa::fake {
namespace {

TEST(FakeClock, MovesOnlyWhenTold) {
    FakeClock clock;
    const auto start = clock.now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(std::chrono::milliseconds(1000));
    clock.sleepFor(std::chrono::milliseconds(500));
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace vexa::fake
