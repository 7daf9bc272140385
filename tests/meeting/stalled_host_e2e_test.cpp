// A host that keeps vexa-meeting's standard output open but stops reading it, as a paused
// Node.js stream does: the recording must go on, stay small, and still be stoppable.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <fstream>
#include <regex>

#include "meeting/host/event_stream.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

// The smallest pipe the system allows: a few seconds of level lines fill it.
constexpr int pipeBytes = 4096;

// Bytes written to the pipe and not yet read by the host.
int bytesWaiting(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// AddressSanitizer keeps freed memory in quarantine, so a process's resident memory grows under
// it whatever the process does: memory is only measured in a regular build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool residentMemoryMeansAnything = false;
#else
constexpr bool residentMemoryMeansAnything = true;
#endif

// Resident memory of a process in KiB, from /proc/<pid>/status.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// A whole event line: an object of string and number values, `type` first.
bool isWholeEventLine(const std::string& line) {
    static const std::regex shape(
        R"(\{"type":"[a-z]+"(,"[a-z]+":("([^"\\]|\\.)*"|-?[0-9]+(\.[0-9]+)?))*\})");
    return std::regex_match(line, shape);
}

// The host's side of the pipes, against a bound in real time.
VEXA_SOUND_CASES("StalledHost.*", pulseaudioOnly, tightTiming);

TEST(StalledHost, RecordingGoesOnAndStopIsServedWhileTheHostReadsNothing) {
    TempDir dir;
    SoundServer server;
    server.microphone().playTone(440, 0.3);
    const auto folder = dir.path() / "reunion";
    ChildProcess child(VEXA_MEETING_BINARY,
                       {{"record", folder.string(), "--sin-procesado"},
                        {{"VEXA_PART_SECONDS", "1"}},
                        pipeBytes});
    child.readUntilContains("{\"type\":\"ready\"}\n");

    // From here on the host reads nothing. Once the pipe has no room for one more line, every
    // further line the recorder writes would wait for the host.
    constexpr int longestLine = 256;
    ASSERT_TRUE(eventually([&] { return bytesWaiting(child.outputFd()) > pipeBytes - longestLine; },
                           20s))
        << bytesWaiting(child.outputFd()) << " bytes in the pipe";

    // The audio goes on reaching the disk: parts of one second keep appearing. A recorder that
    // waited for the host would have stopped within the last few lines that still fit.
    // Its memory stays put meanwhile: what waits for the host is bounded.
    const auto partsAtStall = parts(folder).size();
    const long memoryBefore = residentKiB(child.pid());
    ASSERT_TRUE(eventually([&] { return parts(folder).size() >= partsAtStall + 3; }, 8s))
        << parts(folder).size() - partsAtStall << " parts since the pipe filled";
    const long memoryAfter = residentKiB(child.pid());
    EXPECT_GT(memoryBefore, 0);
    if (residentMemoryMeansAnything) {
        EXPECT_LT(memoryAfter - memoryBefore, 4 * 1024)
            << "resident memory grew from " << memoryBefore << " KiB to " << memoryAfter << " KiB";
    }

    // Stop is still served. `stopped` finds no room, so the process ends once the time its last
    // line is given has passed.
    child.write("stop\n");
    const auto status = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
        terminalLineGrace + 1s));
    EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
    EXPECT_EQ(status.code, 0);

    // What did reach the pipe is whole lines, in their order.
    const auto output = child.readOutput();
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.back(), '\n') << "a partial last line";
    const auto lines = linesOf(output);
    for (const auto& line : lines) EXPECT_TRUE(isWholeEventLine(line)) << line;
    EXPECT_EQ(typeOf(lines.at(0)), "note");
    double seconds = 0;
    for (const auto& line : lines) {
        if (typeOf(line) != "level") continue;
        const double next = lastSeconds(line + "\n");
        EXPECT_GE(next, seconds) << "levels out of order";
        seconds = next;
    }
}

}  // namespace
}  // namespace vexa::meeting
