/*
 * Checks that warpMiddle brings a sound to a requested length by resampling only what lies between
 * a head and a tail, comparing its output with a sine computed directly.
 */
#include "audio/time_warp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexa::audio {
namespace {

std::vector<float> sine(std::size_t count, double cyclesPerSample) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = float(std::sin(2 * M_PI * cyclesPerSample * i));
    return out;
}

struct WarpCase {
    // The whole output's length, head and tail included; it must exceed their 2500 samples, or the
    // step's divisor is not positive.
    std::size_t length;
};

class TimeWarp : public ::testing::TestWithParam<WarpCase> {};

// The ends stay sample for sample; the middle is the same tone, stretched or squeezed.
TEST_P(TimeWarp, KeepsBothEndsAndResamplesOnlyTheMiddle) {
    const auto content = sine(6000, 0.01);
    const std::size_t head = 1000, tail = 1500, length = GetParam().length;
    const auto warped = warpMiddle(content, head, tail, length);
    ASSERT_EQ(warped.size(), length);
    for (std::size_t i = 0; i < head; ++i) ASSERT_EQ(warped[i], content[i]) << i;
    for (std::size_t i = 0; i < tail; ++i) {
        ASSERT_EQ(warped[length - 1 - i], content[content.size() - 1 - i]) << i;
    }
    // Input samples per output sample in the middle: for 6511 it is 3500 / 4011, about 0.873, so
    // the first tail sample falls exactly at input 4500.
    const double step = double(content.size() - head - tail) / double(length - head - tail);
    for (std::size_t n = head; n < length - tail; ++n) {
        const double expected = std::sin(2 * M_PI * 0.01 * (head + step * double(n - head)));
        // The tone changes by up to 0.063 a sample, so this tolerance catches a shift of a small
        // fraction of one.
        ASSERT_NEAR(warped[n], expected, 2e-3) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TimeWarp,
                         ::testing::Values(WarpCase{6000}, WarpCase{6000 + 511},
                                           WarpCase{6000 - 512}, WarpCase{6000 + 1}));

}  // namespace
}  // namespace vexa::audio
