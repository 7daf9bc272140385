#include "audio/level_controller.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexa::audio {
namespace {

constexpr double rate = 16000;
constexpr double target = 2400;

// A queue fed `drift` faster than its consumer's clock takes at nominal speed, in takes of 1365
// samples, with the speed the controller chooses: the level it leaves after each take.
struct IdealQueue {
    double drift;
    double tolerance = 0;
    double level = target;
    LevelController controller{rate, tolerance};

    void run(double seconds, const std::function<void(double time)>& afterTake = {}) {
        constexpr double take = 1365;
        const double step = take / rate;
        for (double time = 0; time < seconds; time += step) {
            level += take * (1 + drift) - take * controller.speed();
            controller.update(level, step);
            if (afterTake) afterTake(time);
        }
    }
};

TEST(LevelController, LearnsTheClocksDifferenceAndHoldsTheLevel) {
    for (const double drift : {0.005, -0.005, 0.0003, -0.0001, 0.0}) {
        IdealQueue queue{drift};
        double lowest = target, highest = target;
        queue.run(120, [&](double) {
            lowest = std::min(lowest, queue.level);
            highest = std::max(highest, queue.level);
        });
        // 25 ms at most either way for 0.5 %, while it learns; then back where it started.
        EXPECT_GT(lowest, target - 400) << drift;
        EXPECT_LT(highest, target + 400) << drift;
        EXPECT_NEAR(queue.controller.speed(), 1 + drift, 1e-6) << drift;
        EXPECT_NEAR(queue.controller.target(), target, 200) << drift;
        EXPECT_NEAR(queue.level, queue.controller.target(), 2) << drift;
    }
}

// Blocks of 1365 samples handed in on the producer's clock, taken 1600 at a time on the
// consumer's: the level seen after each take is a sawtooth of about 85 ms, and the average the
// controller settles on at the start is a little off the one it later finds.
struct LumpyQueue {
    double drift;
    double tolerance;
    LevelController controller{rate, tolerance};
    double level = target;
    double produced = 0;  // on the producer's clock, not yet handed in

    void run(double seconds, const std::function<void()>& afterTake) {
        constexpr double take = 1600, lump = 1365;
        for (double time = 0; time < seconds; time += take / rate) {
            produced += take * (1 + drift);
            while (produced >= lump) {
                level += lump;
                produced -= lump;
            }
            level -= take * controller.speed();
            controller.update(level, take / rate);
            afterTake();
        }
    }
};

TEST(LevelController, WithinItsToleranceTheSpeedStaysPut) {
    struct Case {
        double tolerance;
        bool speedMoves;
    };
    for (const auto [tolerance, speedMoves] : {Case{0, true}, Case{320, false}}) {
        LumpyQueue queue{0, tolerance};
        double furthest = 0;
        queue.run(60,
                  [&] { furthest = std::max(furthest, std::fabs(queue.controller.speed() - 1)); });
        if (speedMoves) {
            EXPECT_GT(furthest, 1e-4) << "the fixture no longer shows the chase";
        } else {
            EXPECT_EQ(furthest, 0);
        }
    }
}

// The canceller's far end: lumps of up to 80 ms handed in whole, taken a 10 ms frame at a time,
// the clocks equal. Whatever the size of the lumps, the level to keep is their sawtooth's middle,
// so that the speed never moves. Found from averages primed with the first level seen, it was
// up to half a lump off, beyond a 10 ms tolerance: the speed moved, learnt a clock difference
// that is not there, and slid the reference against its echo for good.
TEST(LevelController, LumpsOfAnySizeTeachItNoClockDifference) {
    constexpr double tolerance = 160, take = 160;
    for (const double lump : {320.0, 640.0, 960.0, 1280.0}) {
        LevelController controller{rate, tolerance};
        double level = lump, furthest = 0;
        for (double time = 0; time < 60; time += take / rate) {
            if (level < take) level += lump;
            level -= take * controller.speed();
            controller.update(level, take / rate);
            furthest = std::max(furthest, std::fabs(controller.speed() - 1));
        }
        EXPECT_EQ(furthest, 0) << lump;
        EXPECT_NEAR(controller.target(), lump / 2 - take / 2, tolerance / 4) << lump;
    }
}

TEST(LevelController, BeyondItsToleranceItStillLearnsTheClocks) {
    constexpr double tolerance = 320;
    for (const double drift : {0.005, -0.005, 0.0003}) {
        IdealQueue queue{drift, tolerance};
        double lowest = target, highest = target;
        queue.run(240, [&](double) {
            lowest = std::min(lowest, queue.level);
            highest = std::max(highest, queue.level);
        });
        EXPECT_GT(lowest, target - 400 - tolerance) << drift;
        EXPECT_LT(highest, target + 400 + tolerance) << drift;
        EXPECT_NEAR(queue.controller.speed(), 1 + drift, 1e-5) << drift;
        EXPECT_LE(std::fabs(queue.level - queue.controller.target()), tolerance + 2) << drift;
    }
}

TEST(LevelController, StaysWithinAPercentAndMovesSmoothly) {
    for (const double drift : {0.03, -0.03}) {
        IdealQueue queue{drift};
        double previous = 1;
        queue.run(60, [&](double) {
            const double speed = queue.controller.speed();
            EXPECT_LE(std::fabs(speed - 1), LevelController::maxCorrection + 1e-12);
            EXPECT_LE(std::fabs(speed - previous),
                      LevelController::maxSlewPerSecond * 1365 / rate + 1e-12);
            previous = speed;
        });
        EXPECT_NEAR(queue.controller.speed(), 1 + std::copysign(0.01, drift), 1e-9);
    }
}

// A stall left a tenth of a second more queued, and taking starts again: the level is held where
// it is now, at once at the learnt speed, without a chase back to the old one.
TEST(LevelController, ARestartKeepsWhatItLearntOfTheClocks) {
    IdealQueue queue{0.004};
    queue.run(120);
    queue.controller.restart();
    queue.level += 1600;
    const double restartedAt = queue.level;
    double lowest = restartedAt, highest = restartedAt;
    queue.run(60, [&](double) {
        EXPECT_NEAR(queue.controller.speed(), 1.004, 1e-5);
        lowest = std::min(lowest, queue.level);
        highest = std::max(highest, queue.level);
    });
    EXPECT_GT(lowest, restartedAt - 5);
    EXPECT_LT(highest, restartedAt + 5);
}

}  // namespace
}  // namespace vexa::audio
