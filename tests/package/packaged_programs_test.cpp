// The programs as the package installs them: unpacked from the .deb this build makes, every
// library they need is found, FFmpeg is inside them, and they record, merge and stream against a
// private sound server.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/sound_cases.h"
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

VEXA_SOUND_CASES("PackagedPrograms.*", packaged);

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
    for (const auto* notice : {"README.md", "LICENSE", "FFMPEG-NOTICE", "FFMPEG-COPYING.LGPLv2.1",
                               "SPEEXDSP-COPYING", "copyright", "changelog.Debian.gz"}) {
        EXPECT_TRUE(std::filesystem::exists(root / "root/usr/share/doc/vexa" / notice)) << notice;
    }
    // FFmpeg's origin as a person reads it, not a changelog line with CMake's list escapes.
    const auto ffmpegNotice = fileText(root / "root/usr/share/doc/vexa/FFMPEG-NOTICE");
    EXPECT_EQ(ffmpegNotice.find('\\'), std::string::npos) << ffmpegNotice;
    EXPECT_EQ(ffmpegNotice.find("urgency"), std::string::npos) << ffmpegNotice;
}

// A line of text with its runs of white space made one space, without markdown's code and bold
// marks: a table cell as a manual page shows it.
std::string asShown(std::string text) {
    for (const std::string mark : {"`", "**"}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) text.erase(at, mark.size());
    }
    std::string out;
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            out += c;
        } else if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The cells of the catalogue of texts and codes: the tables of docs/host-protocol.md between
// "<!-- catalogue -->" and "<!-- /catalogue -->", the region the manual pages take in.
std::vector<std::string> catalogueCells() {
    const auto text = fileText(std::filesystem::path(VEXA_SOURCE_DIR) / "docs/host-protocol.md");
    const auto begin = text.find("<!-- catalogue -->\n");
    const auto end = text.find("<!-- /catalogue -->");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return {};
    std::vector<std::string> cells;
    std::istringstream region(text.substr(begin, end - begin));
    for (std::string line; std::getline(region, line);) {
        const bool delimiterRow = line.find_first_not_of("|-: ") == std::string::npos;
        if (line.empty() || line[0] != '|' || delimiterRow) continue;
        std::string cell;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += line[++i];
            } else if (line[i] == '|') {
                if (const auto shown = asShown(cell); !shown.empty()) cells.push_back(shown);
                cell.clear();
            } else {
                cell += line[i];
            }
        }
    }
    return cells;
}

TEST(PackagedPrograms, CarryManualPagesThatShowTheCatalogueOfTexts) {
    const auto cells = catalogueCells();
    ASSERT_FALSE(cells.empty()) << "no catalogue in docs/host-protocol.md";
    for (const auto* program : {"vexa-meeting", "vexa-mic"}) {
        const auto page = root / "root/usr/share/man/man1" / (std::string(program) + ".1.gz");
        ASSERT_TRUE(std::filesystem::exists(page)) << page;
        // Wide enough that no cell is broken across lines.
        const auto man = "LC_ALL=C.UTF-8 MANWIDTH=1000 man --warnings -E UTF-8 -l " + shellQuoted(page);
        EXPECT_EQ(commandOutput(man + " 2>&1 >/dev/null"), "") << program;
        const auto shown = asShown(commandOutput(man + " 2>/dev/null"));
        EXPECT_NE(shown.find(std::string(program) + " - "), std::string::npos) << shown;
        for (const auto& cell : cells) EXPECT_NE(shown.find(cell), std::string::npos) << program << ": " << cell;
    }
}

VEXA_SOUND_CASES("PackagedRecording.*", packaged);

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
