// The example host of the README, run once against a private server so that it cannot rot.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/mounts.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// The host's side of the pipes: any server would do.
VEXA_SOUND_CASES("ExampleHost.*", pulseaudioOnly);

TEST(ExampleHost, RecordsMergesAndListensToTheMicrophone) {
    testing::SoundServer server;
    server.microphone().playTone(440, 0.3);
    testing::TempDir dir;
    ChildProcess host("/usr/bin/env",
                      {{"node", VEXA_SOURCE_DIR "/examples/host.js",
                        std::filesystem::path(VEXA_MEETING_BINARY).parent_path().string(),
                        (dir.path() / "reunion").string(), "1"},
                       {}});
    const auto output = host.readOutput(60s);
    const auto status = host.wait(60s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << output << host.readError();
    EXPECT_NE(output.find("event {\"type\":\"stopped\""), std::string::npos) << output;
    EXPECT_NE(output.find("event {\"type\":\"merged\""), std::string::npos) << output;
    EXPECT_NE(output.find("vexa-mic ready"), std::string::npos) << output;
    EXPECT_NE(output.find("level "), std::string::npos) << output;
    // The part it recorded is told as finished, by the path the host gave.
    EXPECT_NE(output.find("part finished: " + (dir.path() / "reunion" / "parte-0001.m4a").string()),
              std::string::npos)
        << output;
    // Every line was read before the statuses were: stopped and merged come before them.
    EXPECT_LT(output.find("event {\"type\":\"merged\""), output.find("exit statuses:"));
}

// A recording into a folder that cannot be written saved nothing: the host counts it as a failure,
// from the error's code (before, it took the program's "stopped" and status 0 for a recording).
TEST(ExampleHost, CountsARecordingThatCouldNotSaveAsAFailure) {
    testing::SoundServer server;
    server.microphone().playTone(440, 0.3);
    testing::TempDir dir;
    auto disk = testing::Mount::tmpfs(dir.path() / "disco");
    if (!disk.mounted()) GTEST_SKIP() << testing::mountingNeedsRoot;
    std::filesystem::create_directories(dir.path() / "disco" / "reunion");
    ASSERT_TRUE(disk.makeReadOnly());
    ChildProcess host("/usr/bin/env",
                      {{"node", VEXA_SOURCE_DIR "/examples/host.js",
                        std::filesystem::path(VEXA_MEETING_BINARY).parent_path().string(),
                        (dir.path() / "disco" / "reunion").string(), "1"},
                       {}});
    const auto output = host.readOutput(60s);
    const auto status = host.wait(60s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1) << output;
    EXPECT_NE(output.find("host: the folder cannot be recorded into"), std::string::npos) << output;
    EXPECT_NE(output.find("exit statuses: record 1, merge 1,"), std::string::npos) << output;
}

// Programs that are not there are a failure the host reports, not a crash of the host.
TEST(ExampleHost, ReportsProgramsItCannotStart) {
    testing::TempDir dir;
    ChildProcess host("/usr/bin/env",
                      {{"node", VEXA_SOURCE_DIR "/examples/host.js", (dir.path() / "nada").string(),
                        (dir.path() / "reunion").string(), "1"},
                       {}});
    const auto output = host.readOutput(60s);
    const auto status = host.wait(60s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1) << output;
    EXPECT_NE(output.find("could not start"), std::string::npos) << output;
    EXPECT_NE(output.find("exit statuses: record 1, merge 1, listen 1"), std::string::npos)
        << output;
    EXPECT_EQ(host.readError(), "");
}

}  // namespace
}  // namespace vexa
