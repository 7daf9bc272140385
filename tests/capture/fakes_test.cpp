// The fakes must behave like the real engine where the code above relies on it.
#include <gtest/gtest.h>

#include "capture/fake/fake_capture.h"
#include "capture/fake/fake_monitor_tap.h"

namespace vexa::capture::fake {
namespace {

TEST(FakeCaptureEngine, FollowsItsScriptAndDeliversOnlyWhileRunning) {
    FakeMicrophone microphone;
    // The results are used up in order across engines: the first engine's start gets the error,
    // and the second's gets nullopt, which means it started.
    microphone.startResults = {PlatformError{"ocupado", 16}, std::nullopt};
    auto make = microphone.factory();

    auto first = make();
    EXPECT_EQ(first->start(), (PlatformError{"ocupado", 16}));
    EXPECT_FALSE(first->isRunning());

    auto second = make();
    std::vector<std::size_t> frames;
    second->installTap(4096, [&](const audio::AudioBuffer& buffer) { frames.push_back(buffer.frames); });
    microphone.latest()->deliverSilence(10);  // not started yet: dropped
    EXPECT_EQ(second->start(), std::nullopt);
    EXPECT_TRUE(second->isRunning());
    microphone.latest()->deliverSilence(4096);
    microphone.latest()->die();
    EXPECT_FALSE(second->isRunning());
    microphone.latest()->deliverSilence(4096);  // a dead stream delivers nothing
    // Of the three deliveries, 10, 4096 and 4096 frames, just the middle one fell between the
    // start and the death.
    EXPECT_EQ(frames, (std::vector<std::size_t>{4096}));

    int changes = 0;
    second->onConfigurationChange([&] { ++changes; });
    microphone.latest()->changeConfiguration();
    EXPECT_EQ(changes, 1);
    // An engine leaves the microphone's list once its owner lets go of it, so one of the two made
    // remains.
    first.reset();
    EXPECT_EQ(microphone.engines().size(), 1u);
}

TEST(FakeMonitorTap, LogsWhatIsDoneAndDeliversNothingAfterStop) {
    FakeOutputs outputs;
    auto made = outputs.factory()("altavoces");
    ASSERT_TRUE(made);
    auto tap = std::move(*made);
    int blocks = 0;
    ASSERT_EQ(tap->start([&](const audio::AudioBuffer&) { ++blocks; }), std::nullopt);
    // The result tells whether a started tap took the block; the count kept by the callback
    // confirms it from the other side.
    EXPECT_TRUE(outputs.latest()->deliver(std::vector<float>(960)));
    tap->stop();
    EXPECT_FALSE(outputs.latest()->deliver(std::vector<float>(960)));
    // The release entry is logged when the tap is destroyed, so the reset has to come before the
    // log is read.
    tap.reset();
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(outputs.log(), (std::vector<std::string>{"make altavoces", "start altavoces",
                                                        "stop altavoces", "release altavoces"}));
}

}  // namespace
}  // namespace vexa::capture::fake
