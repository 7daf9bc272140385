// The stop paths of a real recording, as the host drives them, against a private sound server.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "support/child_process.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using vexa::testing::ChildProcess;
using vexa::testing::ExitStatus;

std::string lastLine(const std::string& output) {
    if (output.empty()) return {};
    // Searching from two before the end skips the final line feed: in "a\nb\n" the search starts
    // at index 2, finds the feed at 1 and yields "b\n", its own feed included.
    const auto start = output.rfind('\n', output.size() - 2);
    return output.substr(start == std::string::npos ? 0 : start + 1);
}

// Our own signals and the host's pipes: any server would do.
VEXA_SOUND_CASES("StopPaths.*", pulseaudioOnly);

class StopPaths : public ::testing::Test {
protected:
    StopPaths() { server.microphone().playTone(440, 0.3); }

    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments) {
        return std::make_unique<ChildProcess>(VEXA_MEETING_BINARY,
                                              ChildProcess::Options{std::move(arguments), {}});
    }
    // The parent level has to be created too, and its name has a non-ASCII letter. Tests that loop
    // record into this same folder again.
    std::filesystem::path folder() const { return dir.path() / "reunión" / "hoy"; }
    std::unique_ptr<ChildProcess> record() {
        auto child = start({"record", folder().string(), "--sin-procesado"});
        child->readLines(1);  // the start note: recording
        return child;
    }
    static void expectEndedWith(ChildProcess& child, int code) {
        const ExitStatus status = child.wait();
        EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
        EXPECT_EQ(status.code, code);
    }
    // Exactly one `stopped`, as the last line, and status 0.
    void expectStoppedCleanly(ChildProcess& child, const std::string& how) {
        // Reading comes before waiting, so a child with much to write is not left blocked on a
        // full pipe.
        const auto output = child.readOutput();
        EXPECT_EQ(lastLine(output).rfind("{\"type\":\"stopped\",", 0), 0u) << how << output;
        // First and last occurrence coincide only when there is one. Both would also be npos with
        // none, which the check of the last line rules out.
        EXPECT_EQ(output.find("\"stopped\""), output.rfind("\"stopped\"")) << how;
        expectEndedWith(child, 0);
    }

    vexa::testing::TempDir dir;
    vexa::testing::SoundServer server;
};

TEST_F(StopPaths, EmptyInputCreatesTheFolderThenStopsAtOnce) {
    auto child = start({"record", folder().string(), "--sin-procesado"});
    // No start note is awaited here, so the end of input may come before the recording has begun;
    // the folder must exist even then.
    child->closeInput();
    expectStoppedCleanly(*child, "end of input");
    EXPECT_TRUE(std::filesystem::is_directory(folder()));
}

TEST_F(StopPaths, AStopLineEndsTheRecordingWhileInputStaysOpen) {
    // In the second input the first two lines must be passed over, and the third ends with a
    // carriage return. The last input has an ideographic space before the word and a no-break
    // space after it.
    for (const std::string lines : {"stop\n", "hola\nSTOP\n \t stop\t\r\n", "\u3000stop\u00a0\n"}) {
        auto child = record();
        child->write(lines);
        expectStoppedCleanly(*child, lines);
    }
}

// SIGHUP (the terminal or session that started the host went away) used to kill the recording
// without "stopped", leaving the open part for the next run to repair.
TEST_F(StopPaths, SigintSigtermAndSighupEndTheRecordingOnce) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        auto child = record();
        ASSERT_TRUE(child->waitUntilCatching({SIGINT, SIGTERM, SIGHUP}, 10s));
        child->signal(signo);
        child->signal(signo);  // a second request finds the finish under way
        expectStoppedCleanly(*child, strsignal(signo));
    }
}

TEST_F(StopPaths, AHostThatStopsReadingDoesNotKillTheRecording) {
    auto child = record();
    // With the reading end gone there is no output to check for `stopped`, so only the exit status
    // is left to judge.
    child->closeOutput();
    child->write("stop\n");
    expectEndedWith(*child, 0);  // not SIGPIPE
}

}  // namespace
}  // namespace vexa::meeting
