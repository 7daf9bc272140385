// The canceller's far end against a microphone on another clock: the echo of far-end speech
// must stay cancelled however long the two run, whichever clock is faster.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "platform/fake/fake_clock.h"
#include "platform/voice_processor.h"
#include "support/media_probe.h"

namespace vexa::platform {
namespace {

constexpr double rate = VoiceProcessor::sampleRate;
constexpr std::size_t frame = VoiceProcessor::frameSize;

// Spanish speech from espeak-ng, mono float at the processor's rate.
std::vector<float> speech() {
    const std::string command =
        "espeak-ng -v es -s 160 --stdout \"Buenos días a todos, empezamos la reunión con el "
        "informe del trimestre y después hablamos del presupuesto del año que viene.\" | sox -t "
        "wav - -t raw -e float -b 32 -c 1 -r " + std::to_string(VoiceProcessor::sampleRate) +
        " - norm -1 2>/dev/null";
    return vexa::testing::floatsFromCommand(command);
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 1e-20;
    for (std::size_t i = from; i < to && i < x.size(); ++i) sum += double(x[i]) * x[i];
    return sum;
}

TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhenTheMicrophonesClockRunsOff) {
    const auto once = speech();
    ASSERT_FALSE(once.empty()) << "espeak-ng and sox are needed";
    constexpr double seconds = 40;
    const auto total = static_cast<std::size_t>(seconds * rate);
    const auto far = [&](double at) {  // the speech repeated, between samples by interpolation
        if (at < 0) return 0.0;
        const auto index = static_cast<std::size_t>(at);
        const double fraction = at - static_cast<double>(index);
        return (1 - fraction) * once[index % once.size()] +
               fraction * once[(index + 1) % once.size()];
    };

    for (const double microphoneClock : {1.005, 0.995}) {
        SCOPED_TRACE(microphoneClock);
        PlatformError error;
        auto voice = makeVoiceProcessor(error);
        ASSERT_TRUE(voice) << error.description;
        voice->setEchoDelayHint(50);
        // Each block arrives when its last sample was made, on the local clock, which is the
        // far end's.
        fake::FakeClock clock;
        voice->timeArrivalsOn(clock);
        const auto start = clock.now();
        const auto arriveAt = [&](double samples) {
            const auto at = start + std::chrono::nanoseconds(static_cast<long long>(
                                        samples / rate * 1e9));
            if (at > clock.now()) clock.advance(at - clock.now());
        };
        // The microphone hears the far end 60 ms later at half its level, on its own clock:
        // its sample j is at far-end time j / clock.
        std::vector<float> microphone(total), processed;
        for (std::size_t j = 0; j < total; ++j) {
            microphone[j] = static_cast<float>(
                0.5 * far(static_cast<double>(j) / microphoneClock - 0.060 * rate));
        }
        // Both ends hand over 10 ms blocks on their own clocks, in the order they come.
        std::vector<float> block(frame);
        std::size_t farAt = 0, nearAt = 0;
        while (nearAt + frame <= total) {
            const double farTime = static_cast<double>(farAt);
            const double nearTime = static_cast<double>(nearAt) / microphoneClock;
            if (farTime <= nearTime) {
                arriveAt(farTime + frame);
                for (std::size_t i = 0; i < frame; ++i) block[i] = static_cast<float>(far(farTime + i));
                ASSERT_EQ(voice->addFarEnd(block.data(), frame, processed), std::nullopt);
                farAt += frame;
            } else {
                arriveAt(static_cast<double>(nearAt + frame) / microphoneClock);
                ASSERT_EQ(voice->processNear(microphone.data() + nearAt, frame, processed),
                          std::nullopt);
                nearAt += frame;
            }
        }
        // Every ten seconds the echo is cut by more than 10 dB, and by more than 40 dB once the
        // clocks' ratio is learnt from the arrivals (after 20 s). Taken frame for frame, a far end
        // on the faster clock piles up until the reference comes after its echo: then nothing is
        // cut (6, -1 and -8 dB with the microphone 0.5 % slow). Taken at a speed the level
        // steers, the reference slides within the level's tolerance: 13-24 dB, and 52 dB at best.
        // At the learnt ratio, 56 dB.
        for (double from = 10; from < seconds; from += 10) {
            const auto a = static_cast<std::size_t>(from * rate);
            const auto b = static_cast<std::size_t>((from + 10) * rate) - frame;
            const double erle = 10 * std::log10(energy(microphone, a, b) / energy(processed, a, b));
            EXPECT_GT(erle, from < 30 ? 10 : 40) << from << " s";
            std::cout << "microphone clock " << microphoneClock << ", " << from << "-" << from + 10
                      << " s: echo cut by " << erle << " dB\n";
        }
    }
}

// 30 s of far-end speech and its echo, 60 ms later at half its level, handed to a processor in
// lumps in the order `farComesFirst(farAt, nearAt)` gives (samples of each handed in so far);
// answers how far the echo was cut in 10-20 and 20-30 s. Every sample must come out.
using Order = std::function<bool(std::size_t farAt, std::size_t nearAt)>;

std::vector<double> echoCutInLumps(std::size_t nearLump, std::size_t farLump,
                                   const Order& farComesFirst) {
    const auto once = speech();
    EXPECT_FALSE(once.empty()) << "espeak-ng and sox are needed";
    if (once.empty()) return {};
    const auto total = static_cast<std::size_t>(30 * rate);
    std::vector<float> far(total), microphone(total);
    for (std::size_t i = 0; i < total; ++i) far[i] = once[i % once.size()];
    const auto echoDelay = static_cast<std::size_t>(0.060 * rate);
    for (std::size_t i = echoDelay; i < total; ++i) microphone[i] = 0.5f * far[i - echoDelay];

    PlatformError error;
    auto voice = makeVoiceProcessor(error);
    EXPECT_TRUE(voice) << error.description;
    if (!voice) return {};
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

void expectEchoCut(const std::vector<double>& cut, std::size_t lump) {
    ASSERT_EQ(cut.size(), 2u);
    for (std::size_t i = 0; i < cut.size(); ++i) {
        EXPECT_GT(cut[i], 40) << 10 * (i + 1) << " s";
        std::cout << lump / frame << " frame lumps, " << 10 * (i + 1) << "-" << 10 * (i + 2)
                  << " s: echo cut by " << cut[i] << " dB\n";
    }
}

// Both ends come in vexa-mic's 20 ms lumps, or in a recording's larger ones.
const std::size_t lumps[] = {2 * frame, VoiceProcessor::lumpFrames * frame};

// A sink's monitor hands its sound over in lumps that come late by a varying amount, as the
// server renders them: the reference must keep its place against the echo all the same. Taken
// short, it stopped until its cushion was back and stood elsewhere; chased, its level's swings
// slid it to and fro. And where the first far lump came after the microphone's first, it was
// paired with the microphone's second: with 80 ms lumps, behind its echo, and nothing was cut.
TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhenTheFarEndComesLateByVaryingAmounts) {
    for (const std::size_t lump : lumps) {
        SCOPED_TRACE(lump);
        // Every far lump is late by 0-30 ms, chosen afresh every second or two; the
        // microphone's lumps come on time. A far lump first when both are due at once.
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> lateness(0, 3 * frame);
        std::size_t late = 0;
        expectEchoCut(echoCutInLumps(lump, lump,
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
    for (const std::size_t lump : lumps) {
        SCOPED_TRACE(lump);
        expectEchoCut(echoCutInLumps(lump, 2 * lump,
                                     [&](std::size_t farAt, std::size_t nearAt) {
                                         return farAt + lump <= nearAt;
                                     }),
                      lump);
    }
}

}  // namespace
}  // namespace vexa::platform
