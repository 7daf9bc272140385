// The canceller's far end against a microphone on another clock: the echo of far-end speech
// must stay cancelled however long the two run, whichever clock is faster.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "audio/voice_processor.h"
#include "base/fake/fake_clock.h"
#include "support/media_probe.h"

namespace vexa::audio {
namespace {

constexpr double rate = speechRate;
constexpr std::size_t frame = VoiceProcessor::frameSize;

// Spanish speech from espeak-ng, mono float at the processor's rate.
std::vector<float> speech() {
    const std::string command =
        "espeak-ng -v es -s 160 --stdout \"Buenos días a todos, empezamos la reunión con el "
        "informe del trimestre y después hablamos del presupuesto del año que viene.\" | sox -t "
        "wav - -t raw -e float -b 32 -c 1 -r " + std::to_string(speechRate) +
        " - norm -1 2>/dev/null";
    return vexa::testing::floatsFromCommand(command);
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 1e-20;
    for (std::size_t i = from; i < to && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return sum;
}

// The speech repeated, at any time between its samples: a windowed sinc through its neighbours,
// as a device's converter samples a sound. (A straight line between samples also filters it, by
// an amount that changes with the fraction, and an echo path that changes is what is tested.)
double speechAt(const std::vector<float>& once, double at) {
    constexpr int halfWidth = 16;
    if (at < 0) return 0.0;
    const auto index = static_cast<long>(std::floor(at));
    double sum = 0;
    for (long k = index - halfWidth + 1; k <= index + halfWidth; ++k) {
        if (k < 0) continue;
        const double x = at - static_cast<double>(k);
        const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double window = 0.5 + 0.5 * std::cos(M_PI * x / halfWidth);
        sum += once[static_cast<std::size_t>(k) % once.size()] * sinc * window;
    }
    return sum;
}

// Where the far end's echo reaches the microphone from, and how the two ends come.
struct Room {
    double microphoneClock = 1;  // times as fast as the far end's
    double lateness = 0;  // seconds by which each end's blocks may come late, held 1.5 s at a time
    // Samples by which the echo's path is longer than 60 ms, at a time in seconds.
    std::function<double(double)> pathWander = [](double) { return 0.0; };
};

// Far-end speech and its echo, 60 ms later at half its level, heard by a microphone in `room`;
// both ends hand over 10 ms blocks in the order they are made. Answers how far the echo was cut
// in each 10 s from 10 s on.
std::vector<double> echoCutIn(const Room& room, double seconds) {
    const double microphoneClock = room.microphoneClock;
    const auto once = speech();
    EXPECT_FALSE(once.empty()) << "espeak-ng and sox are needed";
    if (once.empty()) return {};
    const auto total = static_cast<std::size_t>(seconds * rate);
    const auto far = [&](double at) { return speechAt(once, at); };
    // A recording's processing: the one that runs for hours.
    auto made = makeVoiceProcessor(VoiceUse::recording);
    EXPECT_TRUE(made) << made.error().description;
    if (!made) return {};
    const auto voice = std::move(*made);
    voice->setEchoDelayHint(50);
    fake::FakeClock clock;
    voice->timeArrivalsOn(clock);
    const auto start = clock.now();
    std::mt19937 random(5);
    std::uniform_real_distribution<double> late(0, room.lateness);
    double farLate = 0, nearLate = 0, drawnAt = -1;
    // A block arrives when its last sample was made, on the local clock (the far end's), and late.
    const auto arriveAt = [&](double samples, double& lateBy) {
        if (samples / rate > drawnAt + 1.5) {
            drawnAt = samples / rate;
            farLate = late(random);
            nearLate = late(random);
        }
        const auto at = start + std::chrono::nanoseconds(static_cast<long long>(
                                    (samples / rate + lateBy) * 1e9));
        if (at > clock.now()) clock.advance(at - clock.now());
    };
    // Its sample j is at far-end time j / clock.
    std::vector<float> microphone(total), processed;
    for (std::size_t j = 0; j < total; ++j) {
        const double at = static_cast<double>(j) / microphoneClock;
        microphone[j] =
            static_cast<float>(0.5 * far(at - 0.060 * rate - room.pathWander(at / rate)));
    }
    std::vector<float> block(frame);
    std::size_t farAt = 0, nearAt = 0;
    while (nearAt + frame <= total) {
        const double farTime = static_cast<double>(farAt);
        const double nearTime = static_cast<double>(nearAt) / microphoneClock;
        if (farTime <= nearTime) {
            arriveAt(farTime + frame, farLate);
            for (std::size_t i = 0; i < frame; ++i) block[i] = static_cast<float>(far(farTime + i));
            EXPECT_EQ(voice->addFarEnd(block.data(), frame, processed), std::nullopt);
            farAt += frame;
        } else {
            arriveAt(static_cast<double>(nearAt + frame) / microphoneClock, nearLate);
            EXPECT_EQ(voice->processNear(microphone.data() + nearAt, frame, processed),
                      std::nullopt);
            nearAt += frame;
        }
    }
    std::vector<double> cut;
    for (double from = 10; from < seconds; from += 10) {
        const auto a = static_cast<std::size_t>(from * rate);
        const auto b = static_cast<std::size_t>((from + 10) * rate) - frame;
        cut.push_back(10 * std::log10(energy(microphone, a, b) / energy(processed, a, b)));
        std::cout << "microphone clock " << microphoneClock << ", " << from << "-" << from + 10
                  << " s: echo cut by " << cut.back() << " dB\n";
    }
    return cut;
}

// Two clocks 300 ppm apart (as real devices' may be): the echo's slide shows in the canceller's
// filter within seconds, and the far end's speed then holds it still: the echo is cut by more
// than 25 dB from 10 s on. (Left to the level and the arrivals, 6-12 dB until 30 s.) Two clocks
// 0.5 % apart slide too fast for that: once the clocks' ratio is learnt from the arrivals (after
// 20 s), the echo is cut by more than 35 dB. Taken frame for frame, a far end on the faster clock
// piles up until the reference comes after its echo: then nothing is cut.
TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhenTheMicrophonesClockRunsOff) {
    for (const double microphoneClock : {1.0003, 0.9997, 1.005, 0.995}) {
        const auto cut = echoCutIn({microphoneClock}, 40);
        ASSERT_EQ(cut.size(), 3u);
        const bool slow = std::fabs(microphoneClock - 1) < 0.001;
        for (std::size_t i = slow ? 0 : 2; i < cut.size(); ++i) {
            EXPECT_GT(cut[i], slow ? 25 : 35)
                << 10 * (i + 1) << " s, microphone clock " << microphoneClock;
        }
    }
}

// Where both ends share one clock but come late by varying amounts, their arrivals give a ratio
// tens of ppm off 1 for a minute or more; taken, it slid the reference where it stood still, and
// the echo was cut by 9-19 dB instead of 40-55.
TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhereBothEndsShareAClockButComeLate) {
    const auto cut = echoCutIn({1.0, 0.030}, 80);
    for (std::size_t i = 0; i < cut.size(); ++i) EXPECT_GT(cut[i], 35) << 10 * (i + 1) << " s";
}

// Two clocks 300 ppm apart whose ends come late by varying amounts: the filter shows the slide
// long before the arrivals give the clocks' ratio, and that ratio, when it comes, is tens of ppm
// off. Taken over the speed the filter gave, it slid the echo away again: 20-25 dB from 50 s on.
TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhenTheClocksRunOffAndTheEndsComeLate) {
    for (const double microphoneClock : {1.0003, 0.9997}) {
        const auto cut = echoCutIn({microphoneClock, 0.030}, 80);
        for (std::size_t i = 0; i < cut.size(); ++i) EXPECT_GT(cut[i], 25) << 10 * (i + 1) << " s";
    }
}

// An echo path that slides by itself at a steady sample a second (as one through another
// program's resampler may), while both ends keep their pace: nothing in their arrivals shows it.
// Followed in the canceller's filter, the far end's speed holds the echo still; left alone, the
// filter kept 17-18 dB of it.
TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhenItsPathSlides) {
    Room room;
    room.pathWander = [](double seconds) { return seconds; };
    const auto cut = echoCutIn(room, 60);
    for (std::size_t i = 0; i < cut.size(); ++i) EXPECT_GT(cut[i], 25) << 10 * (i + 1) << " s";
}

// 30 s of far-end speech and its echo, 60 ms later at half its level, handed to a processor in
// lumps in the order `farComesFirst(farAt, nearAt)` gives (samples of each handed in so far);
// answers how far the echo was cut in 10-20 and 20-30 s. Every sample must come out.
using Order = std::function<bool(std::size_t farAt, std::size_t nearAt)>;

std::vector<double> echoCutInLumps(VoiceUse use, std::size_t nearLump, std::size_t farLump,
                                   const Order& farComesFirst) {
    const auto once = speech();
    EXPECT_FALSE(once.empty()) << "espeak-ng and sox are needed";
    if (once.empty()) return {};
    const auto total = static_cast<std::size_t>(30 * rate);
    std::vector<float> far(total), microphone(total);
    for (std::size_t i = 0; i < total; ++i) far[i] = once[i % once.size()];
    const auto echoDelay = static_cast<std::size_t>(0.060 * rate);
    for (std::size_t i = echoDelay; i < total; ++i) microphone[i] = 0.5f * far[i - echoDelay];

    auto made = makeVoiceProcessor(use);
    EXPECT_TRUE(made) << made.error().description;
    if (!made) return {};
    const auto voice = std::move(*made);
    voice->setEchoDelayHint(50);
    // One clock: the lumps' times are only their order here, and no ratio is learnt.
    fake::FakeClock stopped;
    voice->timeArrivalsOn(stopped);
    std::vector<float> processed;
    std::size_t farAt = 0, nearAt = 0;
    while (nearAt + 2 * nearLump <= total) {
        if (farAt + farLump <= total && farComesFirst(farAt, nearAt)) {
            EXPECT_EQ(voice->addFarEnd(far.data() + farAt, farLump, processed), std::nullopt);
            farAt += farLump;
        } else {
            EXPECT_EQ(voice->processNear(microphone.data() + nearAt, nearLump, processed),
                      std::nullopt);
            nearAt += nearLump;
        }
    }
    // The end: a part of a frame, and the frames still waiting for their far end, all come out.
    EXPECT_EQ(voice->processNear(microphone.data() + nearAt, 100, processed), std::nullopt);
    EXPECT_EQ(voice->flush(processed), std::nullopt);
    EXPECT_EQ(processed.size(), nearAt + 100);

    std::vector<double> cut;
    for (double from = 10; from < 30; from += 10) {
        const auto a = static_cast<std::size_t>(from * rate);
        const auto b = static_cast<std::size_t>((from + 10) * rate) - nearLump;
        cut.push_back(10 * std::log10(energy(microphone, a, b) / energy(processed, a, b)));
    }
    return cut;
}

// On one clock the canceller cuts this echo by 40-45 dB when the far end keeps its place; a
// reference that lost it loses the echo (a few dB at most).
void expectEchoCut(const std::vector<double>& cut, std::size_t lump) {
    ASSERT_EQ(cut.size(), 2u);
    for (std::size_t i = 0; i < cut.size(); ++i) {
        EXPECT_GT(cut[i], 35) << 10 * (i + 1) << " s";
        std::cout << lump / frame << " frame lumps, " << 10 * (i + 1) << "-" << 10 * (i + 2)
                  << " s: echo cut by " << cut[i] << " dB\n";
    }
}

// Both ends come in vexa-mic's 20 ms lumps, or in a recording's larger ones: those it asks for,
// or the 50 ms a PulseAudio source posts, which split a recording's runs.
struct Lumps {
    std::size_t lump;
    VoiceUse use;
};
const Lumps lumps[] = {{2 * frame, VoiceUse::live},
                       {VoiceProcessor::lumpFrames * frame, VoiceUse::recording},
                       {5 * frame, VoiceUse::recording}};

// A sink's monitor hands its sound over in lumps that come late by a varying amount, as the
// server renders them: the reference must keep its place against the echo all the same. Taken
// short, it stopped until its cushion was back and stood elsewhere; chased, its level's swings
// slid it to and fro. And where the first far lump came after the microphone's first, it was
// paired with the microphone's second: with 80 ms lumps, behind its echo, and nothing was cut.
TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhenTheFarEndComesLateByVaryingAmounts) {
    for (const auto& [lump, use] : lumps) {
        SCOPED_TRACE(lump);
        // Every far lump is late by 0-30 ms, chosen afresh every second or two; the
        // microphone's lumps come on time. A far lump first when both are due at once.
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> lateness(0, 3 * frame);
        std::size_t late = 0;
        expectEchoCut(echoCutInLumps(use, lump, lump,
                                     [&](std::size_t farAt, std::size_t nearAt) {
                                         if (farAt % (50 * lump) == 0) late = lateness(random);
                                         return farAt + late <= nearAt;
                                     }),
                      lump);
    }
}

// A monitor's lump that comes late by a whole lump comes with the next: the far end then holds
// two lumps at once, which is no stall to be trimmed (with 80 ms lumps that trim put the
// reference behind its echo for good).
TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhenTheFarEndComesTwoLumpsAtATime) {
    for (const auto& [lump, use] : lumps) {
        SCOPED_TRACE(lump);
        expectEchoCut(echoCutInLumps(use, lump, 2 * lump,
                                     [&](std::size_t farAt, std::size_t nearAt) {
                                         return farAt + lump <= nearAt;
                                     }),
                      lump);
    }
}

}  // namespace
}  // namespace vexa::audio
