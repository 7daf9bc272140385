#include "meeting/part_seconds.h"

#include <gtest/gtest.h>


namespace vexa::meeting {
namespace {

TEST(PartSeconds, AcceptsWholeCLocaleNumbersAboveZero) {
    const std::pair<const char*, double> cases[] = {
        {"30", 30},    {"0.5", 0.5}, {"0x1e", 30}, {"1e1", 10},         {"+15", 15},
        {"0X1p4", 16}, {".25", 0.25}, {"1e-9", 1e-9},  // a frame count of 0: one buffer a part
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(partSecondsFrom(text), seconds) << text;
}

TEST(PartSeconds, FallsBackToSixtyForAnythingElse) {
    const char* const cases[] = {
        nullptr, "", " 30", "\t30", "\n30", "\v30", "\f30", "\r30", "30 ", "30s", "0", "-5",
        "-0", "nan", "NaN", "30,5", "x",
        // Values whose frame count is not a finite signed 64-bit number.
        "inf", "infinity", "1e300", "1e400", "576460752303423488",
    };
    for (const char* text : cases) {
        EXPECT_EQ(partSecondsFrom(text), 60) << (text ? text : "(unset)");
    }
}

TEST(PartSeconds, KeepsValuesUpToTheLargestFrameCount) {
    // 2^63 frames at 16 kHz is 576460752303423.488 seconds.
    EXPECT_EQ(partSecondsFrom("576460752303423"), 576460752303423.0);
    EXPECT_EQ(partSecondsFrom("576460752303424"), 60);
}

}  // namespace
}  // namespace vexa::meeting
