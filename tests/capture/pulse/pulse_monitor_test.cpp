// The tap of what an output plays, against a private sound server. Through makeMonitorTap, so of
// the backend the server's kind chooses: libpulse on PulseAudio and on pipewire-pulse, the
// native one on PipeWire.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "capture/monitor_tap.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/waiting.h"

namespace vexa::capture {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

// libpulse's code, on the servers that speak its protocol; through the factories, the native
// backend on ".pipewire".
VEXA_SOUND_CASES("PulseMonitor.*", alsoPipewirePulse);

class PulseMonitor : public ::testing::Test {
protected:
    // Plays a 1 kHz stereo tone into the default sink in the background, as another program would.
    void playIntoSink(double seconds) {
        const auto wav = server.directory() / "tone.wav";
        commandOutput("sox -n -r 48000 -c 2 -b 16 " + shellQuoted(wav) + " synth " +
                      std::to_string(seconds) + " sine 1000 vol 0.5 2>/dev/null");
        player = std::make_unique<std::thread>([this, wav] {
            commandOutput("PULSE_SERVER=" + shellQuoted(server.address()) + " paplay " +
                          shellQuoted(wav) + " 2>/dev/null");
        });
    }
    void TearDown() override {
        if (player) player->join();
    }

    SoundServer server;
    std::unique_ptr<std::thread> player;
};

TEST_F(PulseMonitor, CapturesWhatIsPlayedAndNothingAfterItStops) {
    auto made = makeMonitorTap("vexa-test", "altavoces", "Vexa (reunión)");
    ASSERT_TRUE(made) << made.error().description;
    const auto tap = std::move(*made);
    const auto format = tap->format();
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channels, 2u);
    EXPECT_EQ(format.bitsPerChannel, 32u);
    EXPECT_TRUE(format.isFloat);

    Collector<float> left;
    std::atomic<bool> stopped{false};
    std::atomic<int> lateBlocks{0};
    ASSERT_EQ(tap->start([&](const audio::AudioBuffer& block) {
        if (stopped) ++lateBlocks;
        for (std::size_t i = 0; i < block.frames; ++i) left.add(block.samples[i * block.channels]);
    }),
              std::nullopt);
    playIntoSink(1.5);
    // Wait for 100 ms of the tone itself (a tone of amplitude 0.5 has an RMS of 0.354), not the
    // silence before it, and judge what arrived then: by the time the tap stops, a machine
    // under load may already have seen the tone end.
    std::vector<float> samples;
    ASSERT_TRUE(eventually([&] {
        samples = left.items();
        return samples.size() > 9600 &&
               rms(samples.data() + samples.size() - 4800, 4800) > 0.345;
    }));
    tap->stop();
    stopped = true;
    tap->stop();  // twice is harmless

    const auto fit = fitTone(samples.data() + samples.size() - 4800, 4800, 1000, 48000);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.05);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(lateBlocks, 0);
}

VEXA_SOUND_CASES("PulseMonitorHealth.*", alsoPipewirePulse);

// Each case on a server of its own, since the change is not undone.
TEST(PulseMonitorHealth, ATapIsDeadOnceItsOutputIsMadeAnewOrTheServerGoes) {
    struct Case {
        std::string name;
        std::function<void(SoundServer&)> change;
    };
    const Case cases[] = {
        {"the output made anew under its name", [](SoundServer& s) { s.remakeSink("altavoces"); }},
        {"the server killed", [](SoundServer& s) { s.kill(); }},
    };
    for (const auto& c : cases) {
        SoundServer own;
        auto made = makeMonitorTap("vexa-test", "altavoces", "Vexa (reunión)");
        ASSERT_TRUE(made) << made.error().description;
        const auto tap = std::move(*made);
        EXPECT_FALSE(tap->alive()) << "not started yet";
        ASSERT_EQ(tap->start([](const audio::AudioBuffer&) {}), std::nullopt);
        EXPECT_TRUE(tap->alive()) << c.name;
        c.change(own);
        EXPECT_TRUE(eventually([&] { return !tap->alive(); }, 5s)) << c.name;
        tap->stop();
    }
}

// The check of the output's rate runs on the recorder's main thread: it must answer at once, from
// what the server said last, also while the server hangs, and still follow a new rate.
TEST_F(PulseMonitor, ItsFormatIsAnsweredWithoutAskingAndFollowsTheOutputsRate) {
    auto made = makeMonitorTap("vexa-test", "altavoces", "Vexa (reunión)");
    ASSERT_TRUE(made) << made.error().description;
    const auto tap = std::move(*made);
    server.freeze();
    EXPECT_EQ(tap->format().sampleRate, 48000) << "a hung server is no output gone";
    server.thaw();
    server.remakeSink("altavoces", 44100);
    EXPECT_TRUE(eventually([&] { return tap->format().sampleRate == 44100; }, 5s))
        << tap->format().sampleRate;
}

TEST_F(PulseMonitor, AnOutputThatDoesNotExistHasNoTap) {
    const auto tap = makeMonitorTap("vexa-test", "no-existe", "Vexa (reunión)");
    ASSERT_FALSE(tap);
    EXPECT_FALSE(tap.error().description.empty());
}

}  // namespace
}  // namespace vexa::capture
