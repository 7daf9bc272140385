#include "audio/far_end_pairing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "base/fake/fake_clock.h"

namespace vexa::audio {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t frameSize = VoiceProcessor::frameSize;
constexpr long silence = -1;

// Which far-end frame one microphone frame was processed with.
struct Meeting {
    long near;
    long far;  // `silence` when there was none
};

// Both ends of a call, each frame filled with its own number (plus one, so that silence stays
// apart), fed to a FarEndPairing whose pair processor only notes which frames met. A pairing
// fault then shows as a wrong number, at once, with no canceller in between.
class Call {
public:
    Call() { pairing_.timeArrivalsOn(clock_); }

    void far(std::size_t frames) {
        const auto samples = numbered(nextFar_, frames);
        ASSERT_FALSE(pairing_.addFarEnd(samples.data(), samples.size(), processed_));
        farArrived_ += static_cast<long>(frames);
    }
    void near(std::size_t frames) {
        const auto samples = numbered(nextNear_, frames);
        ASSERT_FALSE(pairing_.processNear(samples.data(), samples.size(), processed_));
    }
    void wait(std::chrono::microseconds span) { clock_.advance(span); }

    const std::vector<Meeting>& meetings() const { return meetings_; }
    // Far-end frames that came but were not met yet.
    long farQueued() const {
        for (auto m = meetings_.rbegin(); m != meetings_.rend(); ++m) {
            if (m->far != silence) return farArrived_ - 1 - m->far;
        }
        return farArrived_;
    }

private:
    static std::vector<float> numbered(long& next, std::size_t frames) {
        std::vector<float> samples;
        for (std::size_t i = 0; i < frames; ++i, ++next) {
            samples.insert(samples.end(), frameSize, static_cast<float>(next + 1));
        }
        return samples;
    }
    // The middle of a frame: where resampling at a speed near 1 keeps the frame's number.
    static long numberOf(const float* frame) {
        return std::lround(frame[frameSize / 2]) - 1;
    }

    fake::FakeClock clock_;
    std::vector<Meeting> meetings_;
    std::vector<float> processed_;
    long nextNear_ = 0;
    long nextFar_ = 0;
    long farArrived_ = 0;
    FarEndPairing pairing_{[this](const float* near, float* far, std::vector<float>& processed) {
        meetings_.push_back({numberOf(near), numberOf(far)});
        processed.insert(processed.end(), near, near + frameSize);
        return std::optional<PlatformError>{};
    }};
};

std::string describe(const std::vector<Meeting>& meetings, std::size_t from, std::size_t count) {
    std::string text;
    for (std::size_t i = from; i < meetings.size() && i < from + count; ++i) {
        text += std::to_string(meetings[i].near) + ":" + std::to_string(meetings[i].far) + " ";
    }
    return text;
}

// From the first far-end frame met on: every microphone frame meets the far end's next frame,
// none meets silence, and the two stay the same number of frames apart. Answers that number.
long checkPairedInStep(const std::vector<Meeting>& meetings) {
    std::size_t start = 0;
    while (start < meetings.size() && meetings[start].far == silence) ++start;
    EXPECT_LT(start, meetings.size()) << "the far end never met the microphone";
    if (start == meetings.size()) return 0;
    const long apart = meetings[start].near - meetings[start].far;
    for (std::size_t i = start; i < meetings.size(); ++i) {
        EXPECT_EQ(meetings[i].near - meetings[i].far, apart)
            << "at microphone frame " << meetings[i].near << ": "
            << describe(meetings, i > 3 ? i - 3 : 0, 8);
        if (meetings[i].near - meetings[i].far != apart) break;
    }
    return apart;
}

constexpr std::size_t lump = 2;  // frames: 20 ms, as vexa-mic's buffers
constexpr auto lumpTime = 20ms;
constexpr int tenSeconds = 500;  // lumps

TEST(FarEndPairing, EndsComingTogetherMeetFrameForFrame) {
    Call call;
    for (int i = 0; i < tenSeconds; ++i) {
        call.far(lump);
        call.near(lump);
        call.wait(lumpTime);
    }
    EXPECT_EQ(checkPairedInStep(call.meetings()), 0);
    EXPECT_GE(call.meetings().size(), tenSeconds * lump - 1);
}

// The far end comes a lump after the microphone every time: the microphone's frames wait for it
// rather than meet silence, and then meet it frame for frame.
TEST(FarEndPairing, MicrophoneFramesWaitForAFarEndALumpLate) {
    Call call;
    for (int i = 0; i < tenSeconds; ++i) {
        call.near(lump);
        call.far(lump);
        call.wait(lumpTime);
    }
    checkPairedInStep(call.meetings());
    EXPECT_GE(call.meetings().size(), tenSeconds * lump - lump);
}

// A far end a lump ahead meets the microphone frame for frame as it would coming together, and
// no microphone frame has to wait for it.
TEST(FarEndPairing, AFarEndALumpAheadKeepsItsPlace) {
    Call together;
    Call ahead;
    ahead.far(lump);
    for (int i = 0; i < tenSeconds; ++i) {
        together.far(lump);
        together.near(lump);
        ahead.far(lump);
        ahead.near(lump);
        together.wait(lumpTime);
        ahead.wait(lumpTime);
    }
    const long togetherApart = checkPairedInStep(together.meetings());
    const long aheadApart = checkPairedInStep(ahead.meetings());
    EXPECT_EQ(aheadApart, togetherApart);
    EXPECT_EQ(ahead.meetings().size(), tenSeconds * lump);
}

// The microphone stalls while the far end goes on: what piled up is cut from the front, so that
// the microphone's next frames meet the newest far end, not sound played long before them.
TEST(FarEndPairing, AFarEndPiledUpWhileTheMicrophoneStalledIsCutToTheNewest) {
    Call call;
    for (int i = 0; i < tenSeconds; ++i) {
        call.far(lump);
        call.near(lump);
        call.wait(lumpTime);
    }
    const std::size_t beforeStall = call.meetings().size();
    for (int i = 0; i < 20; ++i) {
        call.far(lump);
        call.wait(lumpTime);
    }
    for (int i = 0; i < tenSeconds; ++i) {
        call.far(lump);
        call.near(lump);
        call.wait(lumpTime);
    }
    const auto& meetings = call.meetings();
    // The first microphone frame after the stall; one before it may have waited through it.
    const auto resumed = static_cast<std::size_t>(tenSeconds * lump);
    ASSERT_GT(meetings.size(), resumed + 1);
    ASSERT_EQ(meetings[resumed].near, static_cast<long>(resumed));
    const long farBeforeStall = meetings[beforeStall - 1].far;
    EXPECT_GT(meetings[resumed].far, farBeforeStall + 30) << describe(meetings, resumed - 2, 8);
    EXPECT_LE(call.farQueued(), 4);
    for (std::size_t i = resumed + 1; i < meetings.size(); ++i) {
        ASSERT_EQ(meetings[i].far - meetings[i - 1].far, 1)
            << "at microphone frame " << meetings[i].near << ": "
            << describe(meetings, i > 3 ? i - 3 : 0, 8);
    }
}

// The output's clock runs half a percent fast: the far end is taken faster, so its queue stays
// short, and no far frame is skipped nor any microphone frame left without a far end.
TEST(FarEndPairing, ClocksApartKeepTheFarEndFlowingWithoutGaps) {
    Call call;
    const auto farLumpTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double, std::micro>(20000.0 / 1.005));
    auto nextFar = std::chrono::microseconds(0);
    auto nextNear = std::chrono::microseconds(0);
    long mostQueued = 0;
    for (int i = 0; i < 6 * tenSeconds; ++i) {
        // Whichever end is due first.
        if (nextFar <= nextNear) {
            call.far(lump);
            nextFar += farLumpTime;
        } else {
            call.near(lump);
            nextNear += std::chrono::microseconds(lumpTime);
            call.wait(lumpTime);
        }
        if (i > tenSeconds) mostQueued = std::max(mostQueued, call.farQueued());
    }
    const auto& meetings = call.meetings();
    std::size_t start = 0;
    while (start < meetings.size() && meetings[start].far == silence) ++start;
    ASSERT_LT(start, meetings.size());
    for (std::size_t i = start + 1; i < meetings.size(); ++i) {
        const long step = meetings[i].far - meetings[i - 1].far;
        ASSERT_TRUE(meetings[i].far != silence && step >= 0 && step <= 2)
            << "at microphone frame " << meetings[i].near << ": "
            << describe(meetings, i > 3 ? i - 3 : 0, 8);
    }
    // Half a percent of thirty seconds is fifteen frames: taken at the microphone's pace, the
    // far end would have piled up past its limit and been cut.
    EXPECT_LE(mostQueued, 8);
}

}  // namespace
}  // namespace vexa::audio
