// vexa-meeting against a sound server that hangs: stopped by its pid, it is alive and keeps its
// connections but answers nothing, until it goes on.
#include <gtest/gtest.h>

#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;
using Clock = std::chrono::steady_clock;

// Past the five seconds of silence after which the recorder would rebuild its engine, and past
// the computer-sound checks, which ask the server for its default output every two seconds.
constexpr auto stall = 7s;

VEXA_SOUND_CASES("HungServer.*", tightTiming);

class HungServer : public ::testing::Test {
protected:
    HungServer() { server.microphone().playTone(440, 0.3); }

    std::unique_ptr<ChildProcess> recording() {
        auto child = std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{{"record", (dir.path() / "reunion").string(), "--sin-procesado"}, {}});
        child->readUntilContains("Graba también el sonido del computador");
        child->readUntilContains("\"type\":\"ready\"");
        return child;
    }

    // What a hung server must never produce: it has said nothing about its devices.
    static void expectNoFalseChange(const std::string& output) {
        for (const auto* text : {"Cambió el micrófono", "Cambió la salida de audio",
                                 "No pudo seguir grabando", "No graba el sonido del computador"}) {
            EXPECT_EQ(output.find(text), std::string::npos) << text << " in:\n" << output;
        }
    }

    TempDir dir;
    SoundServer server;  // its destructor lets a stopped server go on before it ends it
};

// The recording goes on in the same part when the server does, and what the microphone
// produced after the stall is all there.
TEST_F(HungServer, TheRecordingGoesOnWhenItAnswersAgainWithoutAFalseChange) {
    auto child = recording();
    server.freeze();
    const auto before = lastSeconds(child->readFor(stall));
    server.thaw();
    const auto thawed = Clock::now();
    waitForMoreAudio(*child);
    waitForMoreAudio(*child);
    const auto afterwards = std::chrono::duration<double>(Clock::now() - thawed).count();
    child->write("stop\n");
    const auto output = child->readOutput();
    EXPECT_EQ(child->wait().code, 0) << output;

    expectNoFalseChange(output);
    EXPECT_EQ(parts(dir.path() / "reunion").size(), 1u) << "the engine was rebuilt:\n" << output;
    // Everything since the server went on is there, give or take what a busy machine costs the
    // test's own microphone feeder.
    EXPECT_GE(lastSeconds(output) - before, afterwards - 1.0) << output;
}

// Nothing on the main thread waits for the server: a stop during the stall is answered at once.
TEST_F(HungServer, AStopIsAnsweredWhileItHangs) {
    auto child = recording();
    server.freeze();
    child->readFor(stall);
    child->write("stop\n");
    // Before, each device question held the main thread up to two seconds, and a rebuild as
    // much again, every second.
    const auto output = child->readOutput(3s);
    const auto status = child->wait(3s);
    EXPECT_TRUE(status.exited && status.code == 0) << output;
    EXPECT_EQ(typeOf(linesOf(output).back()), "stopped") << output;
    expectNoFalseChange(output);
}

}  // namespace
}  // namespace vexa::meeting
