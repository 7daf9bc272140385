// vexa-meeting recording on PipeWire while one process of its stack dies: pipewire-pulse, which
// the native backend does not use; WirePlumber, which links streams and keeps the defaults; and
// the daemon, which every client loses.
#include <gtest/gtest.h>

#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;
using Clock = std::chrono::steady_clock;

constexpr double tone = 440;
constexpr double toneAmplitude = 0.3;
constexpr double rate = 16000;  // what the parts hold
// A pause in the tone longer than this is sound lost: a quantum (21 ms) late on a busy machine
// is not, a rebuilt capture (a second or more) is.
constexpr std::size_t longestPauseAllowed = 1600;  // 100 ms

// What a recording that nothing disturbed never says.
const char* const disturbances[] = {
    "La grabación se detuvo sola",   // the server lost
    "Sigue grabando en otra parte",  // the capture rebuilt
    "No llega audio del micrófono",  "Cambió el micrófono", "No pudo seguir grabando",
    "\"type\":\"error\"",
};

VEXA_SOUND_CASES("PipeWireProcesses.*", pipewireOnly, tightTiming);

class PipeWireProcesses : public ::testing::Test {
protected:
    PipeWireProcesses() { server.microphone().playTone(tone, toneAmplitude); }
    void SetUp() override {
        if (!onPipeWire()) GTEST_SKIP() << "PulseAudio is a single process";
    }

    std::unique_ptr<ChildProcess> record() {
        auto child = std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{{"record", folder().string(), "--sin-procesado"}, {}});
        child->readUntilContains("\"type\":\"ready\"");
        ready_ = Clock::now();
        return child;
    }
    std::filesystem::path folder() const { return dir.path() / "reunion"; }

    // Stops the recording and answers all it wrote.
    std::string stop(ChildProcess& child) {
        ran_ = std::chrono::duration<double>(Clock::now() - ready_).count();
        return stopAsAHost(child);
    }

    // It recorded as long as it ran, give or take what a busy machine costs the test's own
    // microphone feeder.
    void expectRecordedAllAlong(const std::string& output) const {
        EXPECT_GE(lastSeconds(output), ran_ - 1.0) << output;
    }

    // The one part holds the tone throughout, clear of its first and last packets.
    void expectTheToneWhole() {
        const auto written = parts(folder());
        ASSERT_EQ(written.size(), 1u) << "the capture was rebuilt";
        const auto audio = decodeWithFfmpeg(written[0].url);
        ASSERT_GT(audio.size(), 3 * 16000u);
        const std::size_t begin = 8000, end = audio.size() - 1600;
        const auto pause = longestPauseOfTone(audio.data() + begin, end - begin, tone, rate,
                                              toneAmplitude / 2, 800);
        EXPECT_LE(pause, longestPauseAllowed) << "the tone paused " << pause / 16.0 << " ms";
        EXPECT_NEAR(fitTone(audio.data() + begin, end - begin, tone, rate).amplitude,
                    toneAmplitude, 0.05);
    }

    static void expectNoneOf(const std::string& output, const char* const* texts, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(output.find(texts[i]), std::string::npos) << texts[i] << " in:\n" << output;
        }
    }

    // Keeps the recording going for `seconds` whole seconds more.
    static void recordOn(ChildProcess& child, int seconds) {
        for (int i = 0; i < seconds; ++i) waitForMoreAudio(child);
    }

    TempDir dir;
    SoundServer server;
    Clock::time_point ready_;
    double ran_ = 0;  // seconds from ready to stop
};

// The native backend does not use pipewire-pulse. In this server the outputs are pipewire-pulse's
// own null sinks, so they go with it and come back with it: only the microphone is judged.
TEST_F(PipeWireProcesses, PipeWirePulseDyingLeavesANativeRecordingUnharmed) {
    if (!onNativePipeWire()) GTEST_SKIP() << "through libpulse, pipewire-pulse is the server";
    auto child = record();
    waitForMoreAudio(*child);
    server.killProcess("pipewire-pulse");
    recordOn(*child, 3);
    server.startProcess("pipewire-pulse");
    recordOn(*child, 2);
    const auto output = stop(*child);
    expectNoneOf(output, disturbances, std::size(disturbances));
    expectRecordedAllAlong(output);
    expectTheToneWhole();
}

// Every link is the session manager's and goes with it: nothing reaches a stream until one
// links it again. The recording says its microphone went quiet, and keeps what it had. (A
// WirePlumber 0.4.13 started again on this test bed links nothing for any client, pw-record's
// included, so what its return brings is not shown here.)
TEST_F(PipeWireProcesses, WirePlumberDyingIsSaidAndLosesNothingRecordedBefore) {
    // pipewire-pulse then names no default devices at all: to libpulse, no microphone.
    if (!onNativePipeWire()) GTEST_SKIP() << "through libpulse the defaults go with WirePlumber";
    auto child = record();
    recordOn(*child, 2);
    const auto before = std::chrono::duration<double>(Clock::now() - ready_).count();
    server.killProcess("wireplumber");
    child->readUntilContains("No llega audio del micrófono", 15s);
    const auto output = stop(*child);
    EXPECT_EQ(output.find("La grabación se detuvo sola"), std::string::npos)
        << "the daemon is still there:\n" << output;
    EXPECT_GE(lastSeconds(output), before - 1.0) << output;
    const auto written = parts(folder());
    ASSERT_FALSE(written.empty()) << output;
    const auto audio = decodeWithFfmpeg(written[0].url);
    ASSERT_GT(audio.size(), 16000u);
    EXPECT_NEAR(fitTone(audio.data() + 8000, 8000, tone, rate).amplitude, toneAmplitude, 0.05);
}

// The path of a sandbox too.
VEXA_SOUND_CASES("PipeWireProcesses.TheDaemonDyingStopsTheRecordingUntilTheStackIsBack",
                 alsoPipewirePulse);

// As a PulseAudio server that dies: the recording says it lost its server, and goes on in
// another part once the stack is back, with the microphone's sound in it.
TEST_F(PipeWireProcesses, TheDaemonDyingStopsTheRecordingUntilTheStackIsBack) {
    auto child = record();
    server.killProcess("pipewire");
    readUntilTheServerIsMissed(*child, 10s);
    server.startProcess("pipewire");
    child->readUntilContains("Sigue grabando en otra parte", 15s);
    recordOn(*child, 2);
    const auto output = stop(*child);
    EXPECT_EQ(output.find("\"type\":\"error\""), std::string::npos) << output;

    const auto written = parts(folder());
    ASSERT_GE(written.size(), 2u) << output;
    const auto audio = decodeWithFfmpeg(written.back().url);
    ASSERT_GT(audio.size(), 9600u);
    const auto* lastHalfSecond = audio.data() + audio.size() - 1600 - 8000;
    EXPECT_NEAR(fitTone(lastHalfSecond, 8000, tone, rate).amplitude, toneAmplitude, 0.05);
}

}  // namespace
}  // namespace vexa::meeting
