#include "audio/echo_path_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace vexa::audio {
namespace {

constexpr double rate = 16000;

// An echo path that slides by `slide` samples a second against a far end taken frame for frame,
// looked at every half second with the filter's peak a little off (0.05 samples): the far end's
// speed as the tracker changes it, and the path's place, over `seconds`.
struct SlidingPath {
    double slide;
    double jumpAt = -1;  // seconds; the path jumps by `jump` samples there
    double jump = 40;
    // Seconds between which the far end is quiet: nothing is looked at.
    double quietFrom = -1, quietUntil = -1;
    std::mt19937 random{3};
    double speedChange = 0;  // far samples per microphone sample, summed
    double position = 100;
    double largestSlideLeft = 0;  // samples a second, at any time

    // The slide left once the far end's speed changed: a far end taken slower comes later, as
    // the echo does.
    double slideLeft() const { return slide + speedChange * rate; }

    void run(EchoPathTracker& tracker, double seconds) {
        std::normal_distribution<double> off(0, 0.05);
        for (double at = 0.5; at <= seconds; at += 0.5) {
            position += slideLeft() * 0.5;
            if (std::fabs(at - jumpAt) < 0.25) position += jump;
            if (at > quietFrom && at < quietUntil) continue;
            speedChange += tracker.add(at, position + off(random));
            largestSlideLeft = std::max(largestSlideLeft, std::fabs(slideLeft()));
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
// Nor is a step while the far end is quiet (an output that suspended and came back): the filter
// shows nothing of it until then, and a line through both sides of it took it for a slide.
TEST(EchoPathTracker, LeavesAStillOrJumpingPathAlone) {
    const SlidingPath paths[] = {
        {0},
        {0, 10},
        {0, 23, 24, 20, 27},
        {0, 23, -60, 20, 27},
        {0, 23, 3, 20, 27},
    };
    for (auto path : paths) {
        SCOPED_TRACE(testing::Message() << path.jump << " samples at " << path.jumpAt << " s");
        EchoPathTracker tracker(rate);
        path.run(tracker, 120);
        EXPECT_LT(path.largestSlideLeft, 0.01) << "samples a second";
    }
}

// A slide goes on while the far end is quiet: it is still followed across quiet spells, even
// one with a step in it.
TEST(EchoPathTracker, FollowsASlideAcrossQuietSpells) {
    for (const double slide : {2.0, -4.8}) {
        SCOPED_TRACE(slide);
        EchoPathTracker tracker(rate);
        SlidingPath path{slide, 5, 30, 2, 8};
        path.run(tracker, 30);
        EXPECT_LT(std::fabs(path.slideLeft()), 0.05);
    }
}

}  // namespace
}  // namespace vexa::audio
