#include "meeting/recorder/folder_preparation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "media/aac_encoder.h"
#include "media/m4a_fragments.h"
#include "media/m4a_writer.h"
#include "media/regular_m4a.h"
#include "meeting/host/codes.h"
#include "support/collecting_events.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace vexa::testing;

std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Box headers only: what a writer killed inside its first fragment leaves.
std::string fragmentsWithoutAudio() {
    const std::string ftyp("\0\0\0\x10" "ftypM4A \0\0\0\0", 16);
    const std::string moof("\0\0\0\x10" "moof\0\0\0\0\0\0\0\0", 16);
    return ftyp + moof;
}

// What a writer leaves on disk while a part is open: its fragments, as a kill would leave them.
void writeOpenPart(const std::filesystem::path& path, std::size_t frames) {
    auto encoder = media::makeAacEncoder().value_or(nullptr);
    const auto tone = sine(440, 0.5, 16000, frames);
    std::vector<media::AacPacket> packets;
    encoder->encode(tone.data(), tone.size(), packets);
    const auto writing = path.parent_path() / "escribiendo.m4a";
    auto writer = media::createCrashSafeM4a(writing, encoder->decoderConfig()).value_or(nullptr);
    for (const auto& packet : packets) writer->write(packet);
    std::filesystem::copy_file(writing, path);
    writer.reset();
    std::filesystem::remove(writing);
}

class FolderPreparation : public ::testing::Test {
protected:
    TempDir dir;
    CollectingEvents events;
};

TEST_F(FolderPreparation, APartKilledOpenOrWhileBeingFinishedBecomesARegularPart) {
    const auto part = dir.path() / "parte-0002.m4a";
    writeOpenPart(part, 5 * 16000);
    // A kill in the middle of the rewrite leaves the rewrite's half-written copy beside it.
    writeBytes(media::regularisingName(part), "half a file");
    writeBytes(dir.path() / "parte-0001.m4a", "x");

    EXPECT_EQ(prepareFolderForRecording(dir.path(), events), std::nullopt);
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{noteLine(
                  codes::crashedPartClosed, "Cerró la parte que quedó abierta: parte-0002.m4a")}));
    EXPECT_FALSE(media::holdsFragments(part));
    EXPECT_EQ(probeAudioStream(part)["start_time"], "0.000000");
    EXPECT_GE(decodeWithFfmpeg(part).size(), 4u * 16000);
    EXPECT_FALSE(std::filesystem::exists(media::regularisingName(part)));
    EXPECT_EQ(contentsOf(dir.path() / "parte-0001.m4a"), "x");
}

TEST_F(FolderPreparation, APartInFragmentsThatCannotBeRewrittenIsLeftAsItIsWithANote) {
    const auto part = dir.path() / "parte-0003.m4a";
    writeBytes(part, fragmentsWithoutAudio());
    EXPECT_EQ(prepareFolderForRecording(dir.path(), events), std::nullopt);
    ASSERT_EQ(events.lines().size(), 1u);
    EXPECT_NE(events.lines()[0].find("No pudo cerrar la parte que quedó abierta (parte-0003.m4a): "),
              std::string::npos)
        << events.lines()[0];
    EXPECT_EQ(contentsOf(part), fragmentsWithoutAudio());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".parte-0003.m4a.tmp"));
}

TEST_F(FolderPreparation, RegularPartsAndOtherFilesAreNotTouched) {
    writeBytes(dir.path() / "parte-0001.m4a", "not audio at all");
    std::filesystem::create_directory(dir.path() / "parte-0002.m4a");
    writeBytes(dir.path() / "notas.txt", std::string("\0\0\0\x10moof", 8));
    EXPECT_EQ(prepareFolderForRecording(dir.path(), events), std::nullopt);
    EXPECT_TRUE(events.lines().empty());
    EXPECT_EQ(contentsOf(dir.path() / "parte-0001.m4a"), "not audio at all");
}

TEST_F(FolderPreparation, RefusesAFolderWhoseHighestPartNumberHasNoSuccessor) {
    struct Case {
        std::string last;
        bool refused;
    };
    const Case cases[] = {
        {"parte-9223372036854775807.m4a", true},
        {"parte-9223372036854775806.m4a", false},
        {"parte--9223372036854775808.m4a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        writeBytes(dir.path() / "parte-0001.m4a", "x");
        writeBytes(dir.path() / c.last, "x");
        const auto refusal = prepareFolderForRecording(dir.path(), events);
        EXPECT_EQ(refusal.has_value(), c.refused);
        if (refusal) {
            EXPECT_EQ(*refusal, "No se puede numerar otra parte en la carpeta: ya tiene " + c.last);
        }
    }
}

}  // namespace
}  // namespace vexa::meeting
