#include "capture/capture_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vexa::capture {
namespace {

using std::chrono::microseconds;

// Bursts of noise, 0.2 s on and 0.3 s off: where they stand in what came out shows how much later
// it came out than it went in.
std::vector<float> bursts(std::size_t count) {
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<float> out(count, 0.0f);
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 8000 < 3200) out[i] = noise(random);
    }
    return out;
}

// The lag, in frames, at which `out` matches `in` best.
std::size_t lagOf(const std::vector<float>& out, const std::vector<float>& in) {
    std::size_t best = 0;
    double bestSum = 0;
    for (std::size_t lag = 0; lag < 3200; ++lag) {
        double sum = 0;
        for (std::size_t i = 16000; i < out.size(); ++i) sum += out[i] * in[i - lag];
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

// Every tap buffer says when the microphone heard the sound it holds, counted from the time of
// the microphone's own blocks, which come in lumps of another size; processed sound comes out a
// run of the processor later than the sound it was made of, and keeps that sound's time.
TEST(CaptureBlocks, EachTapBufferSaysWhenTheMicrophoneHeardWhatItHolds) {
    for (const bool voice : {false, true}) {
        CaptureBlocks blocks;
        if (voice) {
            ASSERT_FALSE(blocks.enableVoiceProcessing(audio::VoiceUse::recording));
        }
        blocks.setChannels(1);
        blocks.setRate(16000);
        std::vector<std::pair<std::size_t, std::optional<audio::CaptureTime>>> buffers;
        std::vector<float> out;
        blocks.installTap(320, [&](const audio::AudioBuffer& buffer) {
            buffers.emplace_back(out.size(), buffer.capturedAt);
            out.insert(out.end(), buffer.samples, buffer.samples + buffer.frames);
        });
        const audio::CaptureTime start{std::chrono::seconds(10)};
        const std::size_t lump = 1280, lumps = 60;
        const auto in = bursts(lump * lumps);
        const std::vector<float> farEnd(lump, 0.0f);
        for (std::size_t n = 0; n < lumps; ++n) {
            if (voice) blocks.onEchoReference(farEnd.data(), farEnd.size(), true);
            blocks.onMicrophone(in.data() + n * lump, lump,
                                audio::framesLater(start, static_cast<double>(n * lump), 16000));
        }
        ASSERT_GE(out.size(), in.size() - 2 * lump) << voice;
        const auto lag = static_cast<double>(lagOf(out, in));
        if (voice) {
            EXPECT_GT(lag, 0) << "the processor's run";
        }
        for (const auto& [frame, time] : buffers) {
            ASSERT_TRUE(time) << voice;
            const auto heard = audio::framesLater(start, static_cast<double>(frame) - lag, 16000);
            EXPECT_LE(std::chrono::abs(*time - heard), microseconds(1)) << voice << " " << frame;
        }
    }
}

}  // namespace
}  // namespace vexa::capture
