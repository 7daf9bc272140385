#include "platform/echo_path_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vexa::platform {
namespace {

constexpr double rate = 16000;

// An echo path that slides by `slide` samples a second against a far end taken frame for frame,
// looked at every half second with the filter's peak a little off (0.05 samples): the far end's
// speed as the tracker changes it, and the path's place, over `seconds`.
struct SlidingPath {
    double slide;
    double jumpAt = -1;  // seconds; the path jumps by 40 samples there
    std::mt19937 random{3};
    double speedChange = 0;  // far samples per microphone sample, summed
    double position = 100;

    // The slide left once the far end's speed changed: a far end taken slower comes later, as
    // the echo does.
    double slideLeft() const { return slide + speedChange * rate; }

    void run(EchoPathTracker& tracker, double seconds) {
        std::normal_distribution<double> off(0, 0.05);
        for (double at = 0.5; at <= seconds; at += 0.5) {
            position += slideLeft() * 0.5;
            if (std::fabs(at - jumpAt) < 0.25) position += 40;
            speedChange += tracker.add(at, position + off(random));
        }
    }
};

// Half a sample a second is 31 ppm, 4.8 samples a second two clocks 300 ppm apart.
TEST(EchoPathTracker, HoldsASlidingEchoStillWithinHalfAMinute) {
    for (const double slide : {0.5, -1.0, 4.8, -4.8}) {
        SCOPED_TRACE(slide);
        EchoPathTracker tracker(rate);
        SlidingPath path{slide};
        path.run(tracker, 30);
        EXPECT_LT(std::fabs(path.slideLeft()), 0.05);
    }
}

// A path that stays, or jumps once to stay elsewhere (another device), is no slide: the far
// end's speed must not move for it, since it would then slide the reference where it stood still.
TEST(EchoPathTracker, LeavesAStillOrJumpingPathAlone) {
    for (const double jumpAt : {-1.0, 10.0}) {
        SCOPED_TRACE(jumpAt);
        EchoPathTracker tracker(rate);
        SlidingPath path{0, jumpAt};
        path.run(tracker, 120);
        EXPECT_LT(std::fabs(path.slideLeft()), 0.01) << "samples a second";
    }
}

}  // namespace
}  // namespace vexa::platform
