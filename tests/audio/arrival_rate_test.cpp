#include "audio/arrival_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace vexa::audio {
namespace {

constexpr double nominal = 16000;
constexpr std::size_t lump = 320;

// A stream whose device runs `clock` times as fast as the local clock, handing over 20 ms lumps
// that come late by 0 to `lateness` seconds, in order: each by its own amount, or all by the
// same for `holdSeconds` at a time.
struct LumpyStream {
    double clock;
    double lateness;
    double holdSeconds = 0;
    std::mt19937 random{11};
    double produced = 0;  // samples, on the device
    double lastArrival = 0;
    double late = 0, lateUntil = -1;

    // The lumps whose arrival falls before `until`, into `rate`.
    void deliverUntil(double until, ArrivalRate& rate) {
        std::uniform_real_distribution<double> lateness_(0, lateness);
        for (;;) {
            const double produces = (produced + lump) / (nominal * clock);
            if (produces > lateUntil) {
                late = lateness_(random);
                lateUntil = produces + holdSeconds;
            }
            const double arrival = std::max(produces + late, lastArrival);
            if (arrival >= until) return;
            produced += lump;
            lastArrival = arrival;
            rate.add(arrival, lump);
        }
    }
};

// Lumps late by 0-30 ms, each by its own amount (as on the servers measured: 11 ppm over 30 s),
// or by one amount for 1.5 s at a time: the rougher case, where the level between the two
// streams moves by up to 30 ms at a time and a line needs its whole minute.
TEST(ArrivalRate, TwoStreamsGiveTheirClocksRatioWithinTensOfPpm) {
    struct Case {
        double hold, seconds, within;
    };
    for (const auto [hold, seconds, within] : {Case{0, 40, 30e-6}, Case{1.5, 62, 100e-6}}) {
        for (const double drift : {0.0003, -0.0003, 0.005, -0.005}) {
            SCOPED_TRACE(::testing::Message() << "drift " << drift << ", hold " << hold);
            LumpyStream microphone{1 + drift, 0.030, hold}, speakers{1, 0.030, hold};
            speakers.random.seed(12);
            ArrivalRate near, far;
            microphone.deliverUntil(seconds, near);
            speakers.deliverUntil(seconds, far);
            ASSERT_TRUE(near.rate() && far.rate());
            const double ratio = *near.rate() / *far.rate();
            EXPECT_NEAR(ratio, 1 + drift, within);
            std::cout << "lateness held " << hold << " s, drift " << drift * 1e6 << " ppm: off by "
                      << (ratio - 1 - drift) * 1e6 << " ppm\n";
        }
    }
}

// The ratio's standard error must not understate how far off it is: the far end takes a ratio
// only once it stands off 1 by three of them, and where both ends are on one clock a ratio taken
// that is tens of ppm off makes the reference slide where it stood still. Every second from the
// first estimate to a minute and a half, for both kinds of lateness, several draws of it, and
// clocks alike or apart: the true ratio lies within three standard errors. Nor is the error
// overstated: it would keep the ratio from clocks apart for long (0.5 % is surely not 1 at once).
TEST(ArrivalRate, TheRatiosStandardErrorCoversHowFarItIsOff) {
    int surelyApart = 0, estimates = 0;
    double worst = 0, lastUnsure = 0;
    for (const double hold : {0.0, 1.5}) {
        for (const double drift : {0.0, 0.0003, -0.005}) {
            for (unsigned seed = 1; seed <= 6; ++seed) {
                SCOPED_TRACE(::testing::Message()
                             << "hold " << hold << ", drift " << drift << ", seed " << seed);
                LumpyStream microphone{1 + drift, 0.030, hold}, speakers{1, 0.030, hold};
                microphone.random.seed(seed);
                speakers.random.seed(100 + seed);
                ArrivalRate near, far;
                for (double second = ArrivalRate::shortestSpan + 2; second <= 90; ++second) {
                    microphone.deliverUntil(second, near);
                    speakers.deliverUntil(second, far);
                    const auto ratio = ArrivalRate::ratio(near, far);
                    ASSERT_TRUE(ratio);
                    const double off = std::fabs(ratio->rate - 1 - drift) / ratio->standardError;
                    worst = std::max(worst, off);
                    EXPECT_LT(off, 3) << "at " << second << " s";
                    ++estimates;
                    if (std::fabs(ratio->rate - 1) > 3 * ratio->standardError) {
                        ++surelyApart;
                    } else if (drift < -0.001) {
                        ADD_FAILURE() << "0.5 % apart, unsure at " << second << " s";
                    } else if (drift != 0) {
                        lastUnsure = std::max(lastUnsure, second);
                    }
                }
            }
        }
    }
    std::cout << "worst error " << worst << " standard errors; " << surelyApart << " of "
              << estimates << " estimates surely not 1; 300 ppm apart, the last unsure at "
              << lastUnsure << " s\n";
}

TEST(ArrivalRate, IsUnknownUntilItsArrivalsSpanLongEnough) {
    LumpyStream stream{1, 0.010};
    ArrivalRate rate;
    stream.deliverUntil(ArrivalRate::shortestSpan - 1, rate);
    EXPECT_FALSE(rate.rate());
    stream.deliverUntil(ArrivalRate::shortestSpan + 2, rate);
    EXPECT_TRUE(rate.rate());
}

// A stall is no slower clock: the rate after it comes from what came after it only.
TEST(ArrivalRate, AStallStartsItAfresh) {
    LumpyStream stream{1.002, 0.010};
    ArrivalRate rate;
    stream.deliverUntil(30, rate);
    stream.lastArrival += 2;  // nothing for two seconds, then the rest at once and on
    stream.deliverUntil(40, rate);
    EXPECT_FALSE(rate.rate()) << "ten seconds since the stall";
    stream.deliverUntil(60, rate);
    ASSERT_TRUE(rate.rate());
    EXPECT_NEAR(*rate.rate() / nominal, 1.002, 30e-6);
}

}  // namespace
}  // namespace vexa::audio
