// The programs as the package installs them: unpacked from the .deb this build makes, every
// library they need is found, FFmpeg is inside them, and they record, merge and stream against a
// private sound server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

const std::filesystem::path root = VEXA_PACKAGE_ROOT;
const std::filesystem::path meetingBinary = root / "root/usr/bin/vexa-meeting";
const std::filesystem::path micBinary = root / "root/usr/bin/vexa-mic";

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PackagedPrograms, FindEveryLibraryTheyNeedAndCarryTheirNotices) {
    for (const auto& binary : {meetingBinary, micBinary}) {
        ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
        const auto libraries = commandOutput("ldd " + shellQuoted(binary));
        EXPECT_NE(libraries.find("libpulse"), std::string::npos) << libraries;
        EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
        // FFmpeg is inside, not beside them.
        EXPECT_EQ(libraries.find("libav"), std::string::npos) << libraries;
        EXPECT_EQ(libraries.find("libswresample"), std::string::npos) << libraries;
        // Stripped: their debug information is in the -dbgsym package.
        EXPECT_EQ(commandOutput("readelf -S " + shellQuoted(binary)).find(".debug_info"),
                  std::string::npos)
            << binary;
    }
    // The package asks for what the programs load.
    const auto depends = fileText(root / "Depends");
    EXPECT_NE(depends.find("libpulse0"), std::string::npos) << depends;
    for (const auto* notice : {"README.md", "LICENSE", "FFMPEG-NOTICE", "FFMPEG-COPYING.LGPLv2.1"}) {
        EXPECT_TRUE(std::filesystem::exists(root / "root/usr/share/doc/vexa" / notice)) << notice;
    }
}

class PackagedRecording : public ::testing::Test {
protected:
    PackagedRecording() { server.microphone().playSyllables(440, 0.3); }
    TempDir dir;
    SoundServer server;
};

TEST_F(PackagedRecording, RecordsMergesAndStreamsOnTheSoundServer) {
    const auto folder = dir.path() / "reunion";
    ChildProcess recording(meetingBinary.string(),
                           {{"record", folder.string()}, {{"VEXA_PART_SECONDS", "1"}}});
    recording.readOutputUntil([](const std::string& out) { return lastSeconds(out) >= 2.5; });
    recording.write("stop\n");
    const auto recorded = recording.readOutput();
    EXPECT_EQ(recording.wait().code, 0) << recorded;
    ASSERT_EQ(typeOf(linesOf(recorded).back()), "stopped") << recorded;

    const auto merged = dir.path() / "reunion.m4a";
    ChildProcess merging(meetingBinary.string(), {{"merge", folder.string(), merged.string()}, {}});
    const auto mergeOutput = merging.readOutput();
    EXPECT_EQ(merging.wait().code, 0) << mergeOutput;
    ASSERT_EQ(typeOf(mergeOutput), "merged") << mergeOutput;
    EXPECT_NEAR(lastSeconds(mergeOutput), lastSeconds(recorded), 0.07);
    EXPECT_EQ(probeAudioStream(merged)["codec_name"], "aac");

    ChildProcess mic(micBinary.string(), {{}, {}});
    EXPECT_EQ(mic.readErrorLine(10s), "microfono Micrófono de prueba");
    EXPECT_EQ(mic.readErrorLine(10s), "ready");
    mic.write("start 3\n");
    const auto chunks = mic.readOutputUntil([](const std::string& bytes) { return bytes.size() >= 8 + 640; });
    std::uint32_t length = 0, session = 0;
    std::memcpy(&length, chunks.data(), 4);
    std::memcpy(&session, chunks.data() + 4, 4);
    EXPECT_GT(length, 0u);
    EXPECT_EQ(session, 3u);
    mic.closeInput();
    EXPECT_EQ(mic.wait().code, 0);
}

}  // namespace
}  // namespace vexa
