// The example host of the README, run once against a private server so that it cannot rot.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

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
    // Every line was read before the statuses were: stopped and merged come before them.
    EXPECT_LT(output.find("event {\"type\":\"merged\""), output.find("exit statuses:"));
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
