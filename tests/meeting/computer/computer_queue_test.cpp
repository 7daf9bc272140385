#include "meeting/computer/computer_queue.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/signal_analysis.h"

namespace vexa::meeting {
namespace {

// A new flow's cushion is silence: its sound is mixed once it covers a microphone buffer, and
// arrives a cushion later.
TEST(ComputerQueue, StartsMixingOnceItsSoundCoversABufferBehindACushionOfSilence) {
    struct Case {
        std::size_t queued;
        bool flowing;
        std::size_t left;
    };
    for (const auto& c : {Case{1364, false, 3764}, Case{1365, true, 2400}}) {
        ComputerQueue queue;
        queue.receive(1, std::vector<float>(c.queued, 0.25f));
        std::vector<float> microphone(1365, 0.25f);
        queue.mixInto(microphone.data(), microphone.size());
        EXPECT_EQ(queue.flowing(), c.flowing) << c.queued;
        EXPECT_NEAR(static_cast<double>(queue.size()), c.left, 1) << c.queued;
        EXPECT_EQ(microphone[1364], 0.25f);  // the silence first
    }
    ComputerQueue queue;
    queue.receive(1, std::vector<float>(2410, 0.25f));
    std::vector<float> microphone(2410, 0.25f);
    queue.mixInto(microphone.data(), microphone.size());
    EXPECT_NEAR(microphone[2399], 0.25f, 1e-3);
    EXPECT_NEAR(microphone[2405], 0.5f, 1e-3);
}

TEST(ComputerQueue, MixesWhatThereIsThenWaitsForANewCushion) {
    ComputerQueue queue;
    queue.receive(1, std::vector<float>(1365, 0.1f));
    std::vector<float> microphone(1365, 0.0f);
    queue.mixInto(microphone.data(), microphone.size());
    ASSERT_TRUE(queue.flowing());

    queue.receive(1, std::vector<float>(1000, 0.1f));  // 2400 + 1000 queued
    std::vector<float> drain(3300, 0.0f);
    queue.mixInto(drain.data(), drain.size());  // covered: keeps flowing
    EXPECT_TRUE(queue.flowing());
    EXPECT_NEAR(static_cast<double>(queue.size()), 100, 1);

    queue.receive(1, std::vector<float>(1000, 0.2f));
    std::vector<float> partial(1365, 0.0f);
    queue.mixInto(partial.data(), partial.size());
    EXPECT_FALSE(queue.flowing());
    // All but the few samples the resampler's filter looks ahead by are mixed.
    EXPECT_LT(queue.size(), 40u);
    EXPECT_NEAR(partial[50], 0.1f, 1e-3);
    EXPECT_NEAR(partial[1000], 0.2f, 1e-3);
    EXPECT_EQ(partial[1364], 0.0f);

    queue.receive(1, std::vector<float>(3700, 0.2f));
    std::vector<float> waiting(1365, 0.0f);
    queue.mixInto(waiting.data(), waiting.size());
    EXPECT_FALSE(queue.flowing());
    EXPECT_EQ(waiting[0], 0.0f);
}

TEST(ComputerQueue, ClampsTheMix) {
    const std::pair<float, float> cases[] = {{0.8f, 0.5f}, {-0.7f, -0.6f}, {0.25f, 0.25f}};
    const float expected[] = {1.0f, -1.0f, 0.5f};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ComputerQueue queue;
        queue.receive(1, std::vector<float>(2401, cases[i].second));
        std::vector<float> microphone(2401, cases[i].first);  // the cushion's silence, then one
        queue.mixInto(microphone.data(), microphone.size());
        EXPECT_EQ(microphone.back(), expected[i]);
    }
}

TEST(ComputerQueue, KeepsOnlyTheNewestCushionPastOneSecond) {
    ComputerQueue queue;
    queue.receive(1, std::vector<float>(12600, 0.1f));  // behind 2400 of silence
    queue.receive(1, std::vector<float>(1000, 0.2f));
    EXPECT_EQ(queue.size(), 16000u);
    queue.receive(1, std::vector<float>(1, 0.3f));
    EXPECT_EQ(queue.size(), 2400u);

    // What is kept are the newest samples, in order.
    queue.receive(1, std::vector<float>(2400, 0.0f));
    std::vector<float> microphone(2400, 0.0f);
    queue.mixInto(microphone.data(), microphone.size());
    EXPECT_EQ(microphone[0], 0.1f);
    EXPECT_EQ(microphone[1398], 0.1f);
    EXPECT_EQ(microphone[1399], 0.2f);
    EXPECT_EQ(microphone[2399], 0.3f);
}

// Two outputs play at once: each flow waits for its own cushion, and what flows is summed.
TEST(ComputerQueue, SumsTheFlowsOfTwoOutputsEachStartingOnItsOwnCushion) {
    ComputerQueue queue;
    queue.receive(1, std::vector<float>(3765, 0.1f));
    queue.receive(2, std::vector<float>(1000, 0.2f));  // too little to start on yet
    std::vector<float> computer(2400 + 1365);
    queue.take(computer.data(), computer.size());
    EXPECT_NEAR(computer[3000], 0.1f, 1e-3);

    queue.receive(1, std::vector<float>(3765, 0.1f));
    queue.receive(2, std::vector<float>(2765, 0.2f));
    queue.take(computer.data(), computer.size());  // the second flow's silence, then its sound
    EXPECT_NEAR(computer[3000], 0.3f, 1e-3);
    EXPECT_EQ(queue.flows(), 2u);

    // The sum is clamped like the mix.
    queue.receive(1, std::vector<float>(1365, 0.7f));
    queue.receive(2, std::vector<float>(1365, 0.7f));
    std::vector<float> loud(4000);
    queue.take(loud.data(), loud.size());
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 1.0f);
}

// A tap that stopped while its flow was taken from: the rest is taken without a cushion, then the
// flow goes. A take that comes up short before the end only stops the flow.
TEST(ComputerQueue, AnEndedSourceIsTakenToItsEndThenGoes) {
    ComputerQueue queue;
    queue.receive(7, std::vector<float>(1365, 0.25f));
    std::vector<float> computer(1365);
    queue.take(computer.data(), computer.size());  // the silence it starts behind
    ASSERT_TRUE(queue.flowing());
    queue.receive(7, std::vector<float>(500, 0.5f));
    std::vector<float> longer(4000);
    queue.take(longer.data(), longer.size());  // short: the producer only stalled
    EXPECT_FALSE(queue.flowing());
    EXPECT_EQ(queue.flows(), 1u);

    queue.receive(7, std::vector<float>(1000, 0.75f));
    queue.end(7);  // less than a cushion left, but it was flowing until just now
    EXPECT_EQ(queue.flows(), 0u) << "a flow that is not taken from goes with its source";

    queue.receive(8, std::vector<float>(1365, 0.25f));
    queue.take(computer.data(), computer.size());
    queue.receive(8, std::vector<float>(1000, 0.5f));
    queue.end(8);
    queue.take(longer.data(), longer.size());
    EXPECT_NEAR(longer[1035 + 1365 + 20], 0.5f, 1e-3);
    EXPECT_EQ(longer[3999], 0.0f);
    EXPECT_EQ(queue.flows(), 0u);
}

// What was learnt of one output's clock says nothing of the next one's: a tap on a new output
// comes out at its own pitch from the start, where the old speed bent it by half a percent.
TEST(ComputerQueue, ANewSourceIsTakenAtItsOwnPaceNotThePreviousOnes) {
    ComputerQueue queue;
    constexpr std::size_t take = 320;
    std::vector<float> computer(take);
    // A minute of an output whose clock runs 0.5 % fast against the microphone's.
    for (int block = 0; block < 3000; ++block) {
        queue.receive(1, std::vector<float>(block % 200 == 0 ? 322 : 321, 0.1f));
        queue.take(computer.data(), take);
    }
    queue.end(1);
    // The next output plays a 1 kHz tone on the microphone's own clock.
    std::vector<float> taken;
    for (std::size_t block = 0; block < 150; ++block) {
        queue.receive(2, vexa::testing::sine(1000, 0.5, 16000, take, block * take));
        queue.take(computer.data(), take);
        taken.insert(taken.end(), computer.begin(), computer.end());
    }
    ASSERT_EQ(queue.flows(), 1u);
    const auto* lastSecond = taken.data() + taken.size() - 16000;
    EXPECT_NEAR(vexa::testing::fitTone(lastSecond, 16000, 1000, 16000).amplitude, 0.5, 0.02);
}

// A meeting on a fake timeline: the microphone's buffers of 20 ms, heard from `start`, and the
// computer's blocks of 100 ms from one source after another, played on a clock `pace` times as
// fast as the microphone's, each silent but for a click of 10 ms at `click`. As the writer
// does, each microphone buffer is mixed once the computer's sound for it has come.
struct TimedMeeting {
    using Time = audio::CaptureTime;
    static constexpr std::size_t buffer = 320, block = 1600;

    struct Source {
        ComputerSource id;
        Time from;          // when its first block plays
        Time until;         // when it stops
        std::size_t delivered = 0;  // blocks
        // Blocks handed over before the microphone's first buffer, as a server hands over at
        // once what it held back.
        std::size_t lumpAtStart = 0;
    };

    Time start{std::chrono::seconds(100)};
    double pace = 1.0;
    Time click;
    std::vector<Source> sources;
    ComputerQueue queue;
    std::vector<float> mix;
    std::size_t stalls = 0;  // takes after which the flow had to wait, once it flowed

    Time playTime(const Source& source, std::size_t sample) const {
        return audio::framesLater(source.from, static_cast<double>(sample), 16000 * pace);
    }
    Time heardTime(std::size_t sample) const {
        return audio::framesLater(start, static_cast<double>(sample), 16000);
    }
    void deliverNext(Source& source) {
        std::vector<float> samples(block);
        const auto first = source.delivered * block;
        for (std::size_t i = 0; i < block; ++i) {
            const auto at = playTime(source, first + i);
            samples[i] = at >= click && at < click + std::chrono::milliseconds(10) ? 0.5f : 0.0f;
        }
        queue.receive(source.id, samples, playTime(source, first));
        ++source.delivered;
    }
    // The blocks that have played by `heard`, and each source's end once it stopped.
    void deliverUntil(Time heard) {
        for (auto& source : sources) {
            while (source.delivered != SIZE_MAX &&
                   playTime(source, source.delivered * block) < heard) {
                if (playTime(source, source.delivered * block) >= source.until) {
                    queue.end(source.id);
                    source.delivered = SIZE_MAX;
                    break;
                }
                deliverNext(source);
            }
        }
    }
    void run(double seconds) {
        for (auto& source : sources) {
            for (std::size_t i = 0; i < source.lumpAtStart; ++i) deliverNext(source);
        }
        const auto buffers = static_cast<std::size_t>(seconds * 16000) / buffer;
        for (std::size_t k = 0; k < buffers; ++k) {
            const auto heard = heardTime(k * buffer);
            deliverUntil(audio::framesLater(heard, buffer, 16000));
            for (int step = 1; step < 10 && !queue.covers(heard, buffer); ++step) {
                deliverUntil(audio::framesLater(heard, buffer + block * step, 16000));
            }
            std::vector<float> microphone(buffer, 0.0f);
            const bool flowed = queue.flowing();
            queue.mixInto(microphone.data(), buffer, heard);
            if (flowed && !queue.flowing()) ++stalls;
            mix.insert(mix.end(), microphone.begin(), microphone.end());
        }
    }
    // How much later than it played the click is in the mix, in milliseconds.
    double clickLateMs() const {
        const auto at = vexa::testing::onsetOf(mix, 0.25f);
        const std::chrono::duration<double, std::milli> late = heardTime(at) - click;
        return late.count();
    }
};

// Sound placed by time lands in the mix where the microphone heard the moment it played, however
// its flow started: with a lump handed over before the microphone came, with sound that started
// after the microphone, or that came a second before it (a microphone that started late).
TEST(ComputerQueue, PlacesTimedSoundWhereTheMicrophoneHeardTheMomentItPlayed) {
    struct Case {
        const char* name;
        double sourceFrom;  // seconds after the microphone's first buffer
        std::size_t lumpAtStart;
    };
    for (const auto& c : {Case{"together", 0, 0}, Case{"a lump first", 0, 3},
                          Case{"the sound later", 0.45, 0}, Case{"the sound earlier", -1.0, 9}}) {
        TimedMeeting meeting;
        const auto from = audio::framesLater(meeting.start, c.sourceFrom * 16000, 16000);
        meeting.sources.push_back({1, from, from + std::chrono::seconds(60), 0, c.lumpAtStart});
        meeting.click = meeting.start + std::chrono::milliseconds(1500);
        meeting.run(3);
        EXPECT_NEAR(meeting.clickLateMs(), 0, 1) << c.name;
    }
}

// The two clocks differ by half a percent: the pace follows, and the other side stays in place,
// within the tolerance its pace is left alone in, for the whole meeting, where taken sample for
// sample it would have slid by 150 ms.
TEST(ComputerQueue, KeepsTimedSoundInPlaceWhileTheClocksDiffer) {
    for (const double pace : {1.005, 0.995}) {
        TimedMeeting meeting;
        meeting.pace = pace;
        meeting.sources.push_back({1, meeting.start, meeting.start + std::chrono::seconds(60)});
        meeting.click = meeting.start + std::chrono::seconds(29);
        meeting.run(30);
        EXPECT_NEAR(meeting.clickLateMs(), 0, audio::RateMatchedQueue::timedTolerance * 1000 + 5)
            << pace;
        EXPECT_EQ(meeting.stalls, 0u) << pace;
        EXPECT_NEAR(meeting.queue.size(), 0, 2 * TimedMeeting::block) << pace;
    }
}

// A tap made anew (another output, a rebuilt stream) lands where the one before it stood.
TEST(ComputerQueue, ANewTimedSourceLandsWhereTheOldOneStood) {
    TimedMeeting meeting;
    meeting.sources.push_back({1, meeting.start, meeting.start + std::chrono::seconds(3)});
    const auto next = meeting.start + std::chrono::milliseconds(3400);
    meeting.sources.push_back({2, next, next + std::chrono::seconds(60)});
    meeting.click = meeting.start + std::chrono::seconds(4);
    meeting.run(5);
    EXPECT_NEAR(meeting.clickLateMs(), 0, 1);
    EXPECT_EQ(meeting.queue.flows(), 1u);
}

}  // namespace
}  // namespace vexa::meeting
