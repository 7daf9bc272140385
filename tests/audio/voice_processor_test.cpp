#include "audio/voice_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/media_probe.h"

namespace vexa::audio {
namespace {

constexpr int rate = speechRate;
constexpr std::size_t frame = VoiceProcessor::frameSize;

using Signal = std::vector<float>;

Signal speech(const std::string& voice, const std::string& text, double seconds) {
    const std::string command = "espeak-ng -v " + voice + " -s 160 --stdout '" + text +
                                "' | sox -R -t wav - -t raw -e float -b 32 -c 1 -r " +
                                std::to_string(rate) + " - norm -3 2>/dev/null";
    const Signal once = vexa::testing::floatsFromCommand(command);
    Signal out(static_cast<std::size_t>(seconds * rate));
    if (once.empty()) return {};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = once[i % once.size()];
    return out;
}

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * rate); }

double rmsDb(const Signal& x, double from, double to) {
    double sum = 0;
    for (std::size_t i = at(from); i < at(to); ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10 * std::log10(sum / static_cast<double>(at(to) - at(from)) + 1e-20);
}

// A small room: the speakers, a little overdriven, heard 60 ms later at -6 dB, and a wall 30 ms
// after that at -16 dB.
Signal echoOf(const Signal& far) {
    Signal echo(far.size(), 0.0f);
    for (const auto& [ms, gain] : {std::pair{60, 0.5}, std::pair{90, -0.16}}) {
        const std::size_t delay = at(ms / 1000.0);
        for (std::size_t i = delay; i < far.size(); ++i) {
            echo[i] += static_cast<float>(gain * std::tanh(1.5 * far[i - delay]) / 1.5);
        }
    }
    return echo;
}

Signal process(const Signal& far, const Signal& mic, VoiceUse use) {
    auto made = makeVoiceProcessor(use);
    EXPECT_TRUE(made) << made.error().description;
    if (!made) return Signal(mic.size());
    const auto voice = std::move(*made);
    voice->setEchoDelayHint(50);
    Signal out;
    // Both ends come in the lumps the sound server hands over, not in whole frames.
    constexpr std::size_t lump = 320 + 17;
    for (std::size_t i = 0; i < mic.size(); i += lump) {
        const std::size_t count = std::min(lump, mic.size() - i);
        EXPECT_EQ(voice->addFarEnd(far.data() + i, count, out), std::nullopt);
        EXPECT_EQ(voice->processNear(mic.data() + i, count, out), std::nullopt);
    }
    EXPECT_EQ(voice->flush(out), std::nullopt);
    return out;
}

// 0-12 s the far end talks alone; from 12 s the near end talks over it. Live, and for a
// recording, which works a lump of frames at once.
class VoiceProcessing : public ::testing::TestWithParam<VoiceUse> {
protected:
    void SetUp() override {
        far = speech("es", "Buenos días a todos, empezamos la reunión con el informe del trimestre "
                           "y después hablamos del presupuesto del año que viene.", 20);
        near = speech("es+f3", "Perdona, una pregunta sobre las cifras de ventas: incluyen las "
                               "devoluciones de diciembre o no las incluyen todavía.", 20);
        ASSERT_FALSE(far.empty() || near.empty()) << "espeak-ng and sox make the test speech";
        for (std::size_t i = 0; i < at(12); ++i) near[i] = 0;
        echo = echoOf(far);
    }
    Signal mix(const Signal& a, const Signal& b) {
        Signal out(a.size());
        for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] + b[i];
        return out;
    }
    Signal process(const Signal& far, const Signal& mic) {
        return audio::process(far, mic, GetParam());
    }
    Signal far, near, echo;
};

INSTANTIATE_TEST_SUITE_P(Uses, VoiceProcessing,
                         ::testing::Values(VoiceUse::live, VoiceUse::recording),
                         [](const auto& info) {
                             return info.param == VoiceUse::live ? "Live" : "Recording";
                         });

TEST_P(VoiceProcessing, TakesTheFarEndWellDownWhenItTalksAlone) {
    const Signal mic = mix(echo, near);
    const Signal out = process(far, mic);
    ASSERT_EQ(out.size(), mic.size());
    EXPECT_GE(rmsDb(mic, 4, 12) - rmsDb(out, 4, 12), 25.0);
}

// Gating the near end while the far end talks is what makes a transcriber lose the user's words.
TEST_P(VoiceProcessing, KeepsTheNearEndWhileBothTalk) {
    const Signal silence(far.size(), 0.0f);
    const Signal alone = process(silence, near);
    const Signal both = process(far, mix(echo, near));
    // Every second of double talk, not only on average: a canceller that gates comes and goes.
    for (double second = 13; second < 20; ++second) {
        EXPECT_NEAR(rmsDb(both, second, second + 1), rmsDb(alone, second, second + 1), 4.0)
            << "at " << second << " s";
    }
}

TEST_P(VoiceProcessing, LeavesTheNearEndAloneAtItsLevel) {
    const Signal silence(far.size(), 0.0f);
    const Signal out = process(silence, near);
    EXPECT_NEAR(rmsDb(out, 13, 20), rmsDb(near, 13, 20), 3.0);
}

// A recording's frames wait for the rest of their lump: a lump left short waits for the end.
TEST(VoiceProcessorSamples, HandsOverEverySampleItWasGivenAtTheEnd) {
    struct Case {
        VoiceUse use;
        std::size_t frames;
        std::size_t before;  // what comes out before the end
    };
    constexpr std::size_t lump = VoiceProcessor::lumpFrames;
    const Case cases[] = {{VoiceUse::live, 2, 2 * frame},
                          {VoiceUse::recording, lump, lump * frame},
                          {VoiceUse::recording, lump + 3, lump * frame},
                          {VoiceUse::recording, 3, 0},
                          {VoiceUse::recording, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.use == VoiceUse::live ? "live, " : "recording, ")
                                        << c.frames << " frames");
        auto made = makeVoiceProcessor(c.use);
        ASSERT_TRUE(made) << made.error().description;
        const auto voice = std::move(*made);
        const Signal input(frame * c.frames + 70, 0.1f);
        Signal out;
        ASSERT_EQ(voice->processNear(input.data(), input.size(), out), std::nullopt);
        EXPECT_EQ(out.size(), c.before);
        ASSERT_EQ(voice->flush(out), std::nullopt);
        EXPECT_EQ(out.size(), input.size());
        ASSERT_EQ(voice->flush(out), std::nullopt);
        EXPECT_EQ(out.size(), input.size());
        // And it goes on after an end, as an engine started again does.
        ASSERT_EQ(voice->processNear(input.data(), input.size(), out), std::nullopt);
        ASSERT_EQ(voice->flush(out), std::nullopt);
        EXPECT_EQ(out.size(), 2 * input.size());
    }
}

}  // namespace
}  // namespace vexa::audio
