#include "audio/rate_matched_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/signal_analysis.h"

namespace vexa::audio {
namespace {

using vexa::testing::fitTone;

// Two device clocks in one simulated timeline: a producer that hands in blocks of a tone on its
// own clock, `drift` faster than the consumer's, and a consumer that takes at its own pace.
struct TwoClocks {
    double rate;
    double drift;
    std::size_t block;  // producer
    std::size_t take;   // consumer
    std::size_t cushion;
    std::size_t burst = 1;  // producer blocks that arrive together
    // A cushion of a frame and a half cannot hold a 0.5 % difference while it is being learnt:
    // it runs dry a few times in the first seconds, then never again.
    bool gapsWhileLearning = false;
};

struct Run {
    std::vector<float> output;  // everything the consumer took, at its rate
    std::size_t shortTakesAfterStart = 0;
    std::size_t shortTakesOnceLearnt = 0;
    std::size_t lowest = SIZE_MAX, highest = 0;  // the level after takes, once learnt
    double slowest = 2, fastest = 0;             // the speed, once learnt
    std::size_t pushed = 0, left = 0;
};

constexpr double tone = 1000;

Run simulate(const TwoClocks& clocks, double seconds, double learntAfter) {
    RateMatchedQueue queue(clocks.rate, clocks.cushion);
    Run run;
    const double producerStep =
        static_cast<double>(clocks.block * clocks.burst) / (clocks.rate * (1 + clocks.drift));
    const double consumerStep = static_cast<double>(clocks.take) / clocks.rate;
    double producerAt = 0, consumerAt = 0;
    std::size_t index = 0;
    std::vector<float> block(clocks.block);
    std::vector<float> take(clocks.take);
    bool started = false;
    while (consumerAt < seconds) {
        if (producerAt <= consumerAt) {
            for (std::size_t b = 0; b < clocks.burst; ++b) {
                for (auto& sample : block) {
                    sample = static_cast<float>(
                        0.5 * std::sin(2 * M_PI * tone * static_cast<double>(index++) / clocks.rate));
                }
                queue.push(block.data(), block.size());
                run.pushed += block.size();
            }
            producerAt += producerStep;
            continue;
        }
        std::fill(take.begin(), take.end(), 0.0f);
        const std::size_t got = queue.take(take.data(), take.size());
        if (got > 0) started = true;
        if (got < take.size() && started) {
            ++run.shortTakesAfterStart;
            if (consumerAt >= learntAfter) ++run.shortTakesOnceLearnt;
        }
        run.output.insert(run.output.end(), take.begin(), take.end());
        if (consumerAt >= learntAfter) {
            run.lowest = std::min(run.lowest, queue.size());
            run.highest = std::max(run.highest, queue.size());
            run.slowest = std::min(run.slowest, queue.speed());
            run.fastest = std::max(run.fastest, queue.speed());
        }
        consumerAt += consumerStep;
    }
    run.left = queue.size();
    return run;
}

// The tone's phase in consecutive 20 ms windows against a steady sine of `frequency`, unwrapped.
struct PhaseTrack {
    std::vector<double> phase;

    PhaseTrack(const std::vector<float>& audio, std::size_t from, double frequency, double rate) {
        const auto window = static_cast<std::size_t>(rate / 50);
        for (std::size_t start = from; start + window <= audio.size(); start += window) {
            double in = 0, quadrature = 0;
            for (std::size_t i = start; i < start + window; ++i) {
                const double angle = 2 * M_PI * frequency * static_cast<double>(i) / rate;
                in += audio[i] * std::cos(angle);
                quadrature += audio[i] * std::sin(angle);
            }
            double value = std::atan2(quadrature, in);
            if (!phase.empty()) value = phase.back() + std::remainder(value - phase.back(), 2 * M_PI);
            phase.push_back(value);
        }
    }

    // The largest change of the phase's pace from one window to the next. A pitch that moves
    // smoothly barely changes it; a sample dropped or repeated moves it by a whole sample's worth
    // of the tone (0.39 rad at 1 kHz and 16 kHz, 0.13 rad at 48 kHz), a gap by much more.
    double largestStep() const {
        double largest = 0;
        for (std::size_t i = 2; i < phase.size(); ++i) {
            largest = std::max(largest, std::fabs(phase[i] - 2 * phase[i - 1] + phase[i - 2]));
        }
        return largest;
    }

    // The largest distance of the phase from one straight line through it: how far the delay
    // moved, in radians of the tone.
    double wander() const {
        const double n = static_cast<double>(phase.size());
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t i = 0; i < phase.size(); ++i) {
            const double x = static_cast<double>(i);
            sx += x, sy += phase[i], sxx += x * x, sxy += x * phase[i];
        }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        const double intercept = (sy - slope * sx) / n;
        double worst = 0;
        for (std::size_t i = 0; i < phase.size(); ++i) {
            worst = std::max(worst, std::fabs(phase[i] - intercept - slope * static_cast<double>(i)));
        }
        return worst;
    }
};

// The mix of the computer's sound (16 kHz: 20 ms blocks, 1365-sample microphone buffers) and the
// canceller's far end (48 kHz, 10 ms frames on both sides), each with either clock 0.5 % faster,
// with typical drifts, and with a producer that comes in lumps of four blocks.
TEST(RateMatchedQueue, FollowsTheConsumersClockWithoutGapsOrLoss) {
    const TwoClocks cases[] = {
        {16000, 0.005, 320, 1365, 2400},    {16000, -0.005, 320, 1365, 2400},
        {16000, 0.0002, 320, 1365, 2400},   {16000, -0.0003, 320, 1365, 2400},
        {16000, 0.005, 320, 1365, 2400, 4}, {16000, -0.005, 320, 1365, 2400, 4},
        {48000, 0.005, 480, 480, 720, 1, true}, {48000, -0.005, 480, 480, 720, 1, true},
    };
    constexpr double seconds = 120, learntAfter = 60;
    for (const auto& clocks : cases) {
        SCOPED_TRACE(::testing::Message() << clocks.rate << " Hz, drift " << clocks.drift
                                          << ", burst " << clocks.burst);
        const auto run = simulate(clocks, seconds, learntAfter);

        EXPECT_EQ(run.shortTakesOnceLearnt, 0u);
        if (!clocks.gapsWhileLearning) {
            EXPECT_EQ(run.shortTakesAfterStart, 0u);
        }
        // Once learnt, the pitch stays within 0.05 % of the clocks' difference (a producer in
        // lumps shakes it a little more), and the level moves only by the lumps of a block and a
        // take.
        const double pitch = 5e-4 * static_cast<double>(clocks.burst);
        EXPECT_NEAR(run.slowest, 1 + clocks.drift, pitch);
        EXPECT_NEAR(run.fastest, 1 + clocks.drift, pitch);
        EXPECT_LT(static_cast<double>(run.highest - run.lowest),
                  static_cast<double>(clocks.take + clocks.block * clocks.burst) +
                      0.01 * clocks.rate);

        // The producer's tone on the consumer's timeline, from the start of the flow: unbroken,
        // nothing dropped or repeated, at the pitch the clocks' difference gives it, at a delay
        // that moves by well under a millisecond once learnt.
        const double heard = tone * (1 + clocks.drift);
        const auto startOfFlow = static_cast<std::size_t>(0.5 * clocks.rate);
        const PhaseTrack whole(run.output, startOfFlow, heard, clocks.rate);
        if (!clocks.gapsWhileLearning) {
            EXPECT_LT(whole.largestStep(), 0.05);
        }
        const PhaseTrack learnt(run.output, static_cast<std::size_t>(learntAfter * clocks.rate),
                                heard, clocks.rate);
        EXPECT_LT(learnt.largestStep(), 0.05);
        const double wanderMs = learnt.wander() / (2 * M_PI * heard) * 1000;
        EXPECT_LT(wanderMs, static_cast<double>(clocks.burst));
        std::cout << clocks.rate << " Hz, drift " << clocks.drift << ", burst " << clocks.burst
                  << ": level " << run.lowest << "-" << run.highest << ", delay wander "
                  << wanderMs << " ms, speed " << run.slowest << "-" << run.fastest
                  << ", largest step "
                  << whole.largestStep() << "\n";
    }
}

TEST(RateMatchedQueue, WaitsForTheCushionAndStopsWhenATakeCannotBeCovered) {
    RateMatchedQueue queue(16000, 2400);
    std::vector<float> out(1365);
    const std::vector<float> sound(3764, 0.25f);
    queue.push(sound.data(), sound.size());
    EXPECT_EQ(queue.take(out.data(), out.size()), 0u);
    EXPECT_FALSE(queue.flowing());
    EXPECT_EQ(queue.size(), 3764u);

    queue.push(sound.data(), 1);
    EXPECT_EQ(queue.take(out.data(), out.size()), 1365u);
    EXPECT_TRUE(queue.flowing());
    EXPECT_NEAR(static_cast<double>(queue.size()), 2400, 1);
    for (const float sample : out) ASSERT_NEAR(sample, 0.25f, 1e-4);

    // Too little for a whole take: what there is comes out, and taking waits for a new cushion.
    std::vector<float> big(4000);
    const std::size_t got = queue.take(big.data(), big.size());
    EXPECT_GT(got, 2300u);
    EXPECT_LT(got, 2400u);
    EXPECT_FALSE(queue.flowing());
    queue.push(sound.data(), 3000);
    EXPECT_EQ(queue.take(out.data(), out.size()), 0u);
}

// A consumer that waits for the producer rather than take short: a take it promised steers the
// speed by the level as it was then, lower than any it will find once the producer catches up,
// and what the queue says it can take comes out whole, whatever the speed.
TEST(RateMatchedQueue, APromisedTakeSteersAtOnceAndACoveredTakeComesOutWhole) {
    RateMatchedQueue queue(16000, 80);
    std::vector<float> sound(400, 0.25f), out(160);
    queue.push(sound.data(), 400);
    for (int i = 0; i < 300; ++i) {  // three seconds, past the settling of the level to keep
        ASSERT_TRUE(queue.canTake(160));
        ASSERT_EQ(queue.take(out.data(), 160), 160u);
        queue.push(sound.data(), 160);
    }
    ASSERT_EQ(queue.speed(), 1.0);
    for (int i = 0; i < 3; ++i) queue.promise(160);
    EXPECT_LT(queue.speed(), 1.0) << "the level of the promised takes was not seen";
    EXPECT_FALSE(queue.canTake(160 * 3));
    queue.push(sound.data(), 400);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(queue.take(out.data(), 160), 160u) << i;

    std::mt19937 random(3);
    std::uniform_int_distribution<std::size_t> lump(0, 400);
    std::size_t whole = 0;
    for (int step = 0; step < 20000; ++step) {
        const std::size_t pushed = lump(random);
        sound.assign(pushed, 0.25f);
        queue.push(sound.data(), pushed);
        while (queue.flowing() && queue.canTake(160)) {
            ASSERT_EQ(queue.take(out.data(), 160), 160u) << step << ", speed " << queue.speed();
            ++whole;
        }
        if (!queue.flowing()) queue.take(out.data(), 160);
    }
    EXPECT_GT(whole, 10000u);
}

TEST(RateMatchedQueue, KeepsOnlyTheNewestSoundWhenTrimmed) {
    RateMatchedQueue queue(16000, 100);
    std::vector<float> ramp(1000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000;
    queue.push(ramp.data(), ramp.size());
    queue.keepNewest(300);
    EXPECT_EQ(queue.size(), 300u);
    std::vector<float> out(100);
    ASSERT_EQ(queue.take(out.data(), out.size()), 100u);
    EXPECT_NEAR(out[50], 0.75f, 0.002);
}

}  // namespace
}  // namespace vexa::audio
