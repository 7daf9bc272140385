// The canceller's far end against a microphone on another clock: the echo of far-end speech
// must stay cancelled however long the two run, whichever clock is faster.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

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
                for (std::size_t i = 0; i < frame; ++i) block[i] = static_cast<float>(far(farTime + i));
                ASSERT_EQ(voice->addFarEnd(block.data(), frame, processed), std::nullopt);
                farAt += frame;
            } else {
                ASSERT_EQ(voice->processNear(microphone.data() + nearAt, frame, processed),
                          std::nullopt);
                nearAt += frame;
            }
        }
        // Every ten seconds, and at the end above all, the echo is cut by more than 10 dB. Taken
        // frame for frame, a far end on the faster clock piles up until the reference comes after
        // its echo: then nothing is cut (6, -1 and -8 dB with the microphone 0.5 % slow); taken
        // at the microphone's pace, 12-56 dB.
        for (double from = 10; from < seconds; from += 10) {
            const auto a = static_cast<std::size_t>(from * rate);
            const auto b = static_cast<std::size_t>((from + 10) * rate) - frame;
            const double erle = 10 * std::log10(energy(microphone, a, b) / energy(processed, a, b));
            EXPECT_GT(erle, 10) << from << " s";
            std::cout << "microphone clock " << microphoneClock << ", " << from << "-" << from + 10
                      << " s: echo cut by " << erle << " dB\n";
        }
    }
}

// A sink's monitor hands its sound over in lumps that come late by a varying amount, as the
// server renders them: the reference must keep its place against the echo all the same. Taken
// short, it stopped until its cushion was back and stood elsewhere; chased, its level's swings
// slid it to and fro. Both ends come in vexa-mic's 20 ms lumps, or in a recording's larger ones.
TEST(VoiceProcessorDrift, TheEchoStaysCancelledWhenTheFarEndComesLateByVaryingAmounts) {
    const auto once = speech();
    ASSERT_FALSE(once.empty()) << "espeak-ng and sox are needed";
    const auto total = static_cast<std::size_t>(30 * rate);
    std::vector<float> far(total), microphone(total);
    for (std::size_t i = 0; i < total; ++i) far[i] = once[i % once.size()];
    const auto echoDelay = static_cast<std::size_t>(0.060 * rate);
    for (std::size_t i = echoDelay; i < total; ++i) microphone[i] = 0.5f * far[i - echoDelay];

    for (const std::size_t lump : {2 * frame, VoiceProcessor::lumpFrames * frame}) {
        SCOPED_TRACE(lump);
        PlatformError error;
        auto voice = makeVoiceProcessor(error);
        ASSERT_TRUE(voice) << error.description;
        voice->setEchoDelayHint(50);
        // Every far lump is late by 0-30 ms, chosen afresh every second or two; the microphone's
        // lumps come on time. Events in time order, a far lump first when both are due at once.
        std::mt19937 random(7);
        std::uniform_int_distribution<std::size_t> lateness(0, 3 * frame);
        std::vector<float> processed;
        std::size_t late = 0, farAt = 0, nearAt = 0;
        while (nearAt + 2 * lump <= total) {
            if (farAt % (50 * lump) == 0) late = lateness(random);
            if (farAt + lump + late <= nearAt + lump && farAt + lump <= total) {
                ASSERT_EQ(voice->addFarEnd(far.data() + farAt, lump, processed), std::nullopt);
                farAt += lump;
            } else {
                ASSERT_EQ(voice->processNear(microphone.data() + nearAt, lump, processed),
                          std::nullopt);
                nearAt += lump;
            }
        }
        // The end: a part of a frame, and the frames still waiting for their far end, all come
        // out.
        ASSERT_EQ(voice->processNear(microphone.data() + nearAt, 100, processed), std::nullopt);
        ASSERT_EQ(voice->flush(processed), std::nullopt);
        ASSERT_EQ(processed.size(), nearAt + 100);
        for (double from = 10; from < 30; from += 10) {
            const auto a = static_cast<std::size_t>(from * rate);
            const auto b = static_cast<std::size_t>((from + 10) * rate) - lump;
            const double erle =
                10 * std::log10(energy(microphone, a, b) / energy(processed, a, b));
            EXPECT_GT(erle, 40) << from << " s";
            std::cout << lump / frame << " frame lumps, " << from << "-" << from + 10
                      << " s: echo cut by " << erle << " dB\n";
        }
    }
}

}  // namespace
}  // namespace vexa::platform
