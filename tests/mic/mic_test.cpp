// The Mic on a fake engine: what ends it, in every state the host can have put it in.
#include "mic/mic.h"

#include <gtest/gtest.h>

#include "capture/fake/fake_capture.h"

namespace vexa::mic {
namespace {

using capture::fake::FakeCaptureEngine;

struct Ended {
    std::vector<std::string> reports;
    std::optional<int> status;
};

// Runs `commands`, then `happen` on the engine, as its own thread would; answers what the Mic
// reported and with which status it ended the process, if it did.
Ended afterEvent(const std::function<void(Mic&)>& commands,
                 const std::function<void(FakeCaptureEngine&)>& happen) {
    capture::fake::FakeMicrophone microphone;
    microphone.format = {16000, 1};
    Ended ended;
    Mic mic(microphone.factory()(), {[](const std::string&) {},
                                   [&](const std::string& line) { ended.reports.push_back(line); },
                                   [&](int status) { ended.status = status; }});
    EXPECT_EQ(mic.prepare(), std::nullopt);
    // Streamed as it comes: each frame goes through the processing as soon as it can.
    EXPECT_EQ(microphone.latest()->voiceUse(), audio::VoiceUse::live);
    commands(mic);
    happen(*microphone.latest());
    return ended;
}

TEST(MicEnds, WhenItsMicrophoneChangesOrItsServerIsLostWhateverItWasDoing) {
    const std::pair<std::string, std::function<void(Mic&)>> moments[] = {
        {"before the first start", [](Mic&) {}},
        {"streaming", [](Mic& mic) { mic.start(1); }},
        {"after a stop", [](Mic& mic) {
             mic.start(1);
             mic.stop();
         }},
        {"running silent", [](Mic& mic) { mic.start(0); }},
    };
    const std::pair<std::string, std::function<void(FakeCaptureEngine&)>> events[] = {
        {"configuration change", [](FakeCaptureEngine& engine) { engine.changeConfiguration(); }},
        {"server lost", [](FakeCaptureEngine& engine) { engine.loseServer(); }},
    };
    for (const auto& [moment, commands] : moments) {
        for (const auto& [event, happen] : events) {
            const auto ended = afterEvent(commands, happen);
            EXPECT_EQ(ended.reports, std::vector<std::string>{"error cambió el micrófono"})
                << event << " " << moment;
            EXPECT_EQ(ended.status, 2) << event << " " << moment;
        }
    }
}

TEST(MicEnds, NotWhileNothingHappensToTheMicrophone) {
    const auto ended = afterEvent(
        [](Mic& mic) {
            mic.start(1);
            mic.stop();
        },
        [](FakeCaptureEngine& engine) { engine.deliver(std::vector<float>(1024, 0.1f)); });
    EXPECT_TRUE(ended.reports.empty());
    EXPECT_EQ(ended.status, std::nullopt);
}

}  // namespace
}  // namespace vexa::mic
