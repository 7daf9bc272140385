#include "capture/capture_blocks.h"

#include <gtest/gtest.h>

namespace vexa::capture {
namespace {

using std::chrono::microseconds;

// Every tap buffer says when its first frame was heard, counted from the time of the microphone's
// own blocks, which come in lumps of another size; processed sound keeps the time of the sound
// it was made of.
TEST(CaptureBlocks, EachTapBufferSaysWhenItsFirstFrameWasHeard) {
    for (const bool voice : {false, true}) {
        CaptureBlocks blocks;
        if (voice) {
            ASSERT_FALSE(blocks.enableVoiceProcessing(audio::VoiceUse::recording));
        }
        blocks.setChannels(1);
        blocks.setRate(16000);
        std::vector<std::pair<std::size_t, std::optional<audio::CaptureTime>>> buffers;
        std::size_t delivered = 0;
        blocks.installTap(320, [&](const audio::AudioBuffer& buffer) {
            buffers.emplace_back(delivered, buffer.capturedAt);
            delivered += buffer.frames;
        });
        const audio::CaptureTime start{std::chrono::seconds(10)};
        const std::vector<float> lump(1280, 0.1f), farEnd(1280, 0.0f);
        for (std::size_t n = 0; n < 20; ++n) {
            if (voice) blocks.onEchoReference(farEnd.data(), farEnd.size(), true);
            blocks.onMicrophone(lump.data(), lump.size(),
                                audio::framesLater(start, n * 1280.0, 16000));
        }
        ASSERT_GE(buffers.size(), 70u) << voice;
        for (const auto& [frame, time] : buffers) {
            ASSERT_TRUE(time) << voice;
            const auto expected = audio::framesLater(start, static_cast<double>(frame), 16000);
            EXPECT_LE(std::chrono::abs(*time - expected), microseconds(1)) << voice << " " << frame;
        }
    }
}

}  // namespace
}  // namespace vexa::capture
