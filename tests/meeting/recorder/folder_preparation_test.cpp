/*
 * Runs prepareFolderForRecording on folders as a killed recording may leave them, and compares the
 * events and the files afterwards. No value returned means that recording may go on, even if a
 * part could not be closed; a returned text is a refusal, given when no further part can be
 * numbered. A part still in fragments is either rewritten as a regular part or left byte for byte
 * as it was, with one note in both cases. The collected events pile up over calls, so tests that
 * check them case by case clear them first.
 */
#include "meeting/recorder/folder_preparation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "media/aac_encoder.h"
#include "media/m4a_fragments.h"
#include "media/m4a_writer.h"
#include "media/regular_m4a.h"
#include "meeting/host/codes.h"
#include "support/collecting_events.h"
#include "support/damaged_parts.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace vexa::testing;

// A file that is missing or cannot be opened reads as an empty string, not as an error.
std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes are written out before the code under test looks at them.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Box headers only: what a writer killed inside its first fragment leaves.
std::string fragmentsWithoutAudio() {
    // The explicit length keeps the zero bytes, at the first of which a plain C string would end.
    // Each box states its size as 0x10, its full 16 bytes: 4 of size, 4 of type and 8 more. The
    // literal is split after \x10 because the f of ftyp would otherwise be read as another hex
    // digit.
    const std::string ftyp("\0\0\0\x10" "ftypM4A \0\0\0\0", 16);
    const std::string moof("\0\0\0\x10" "moof\0\0\0\0\0\0\0\0", 16);
    return ftyp + moof;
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
    // Not in fragments, so it must come through unchanged and without a note, although it is no
    // valid audio either.
    writeBytes(dir.path() / "parte-0001.m4a", "x");

    EXPECT_EQ(prepareFolderForRecording(dir.path(), events), std::nullopt);
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{noteLine(
                  codes::crashedPartClosed, "Cerró la parte que quedó abierta: parte-0002.m4a")}));
    EXPECT_FALSE(media::holdsFragments(part));
    EXPECT_EQ(probeAudioStream(part)["start_time"], "0.000000");
    // Five seconds went in and at least four must come out, 64,000 of 80,000 samples, which leaves
    // room for a tail that had not reached the file.
    EXPECT_GE(decodeWithFfmpeg(part).size(), 4u * 16000);
    EXPECT_FALSE(std::filesystem::exists(media::regularisingName(part)));
    EXPECT_EQ(contentsOf(dir.path() / "parte-0001.m4a"), "x");
}

TEST_F(FolderPreparation, APartInFragmentsThatCannotBeRewrittenIsLeftAsItIsWithANote) {
    const auto part = dir.path() / "parte-0003.m4a";
    writeBytes(part, fragmentsWithoutAudio());
    EXPECT_EQ(prepareFolderForRecording(dir.path(), events), std::nullopt);
    ASSERT_EQ(events.lines().size(), 1u);
    // Only the start of the note is fixed here; the cause after the colon is free.
    EXPECT_NE(events.lines()[0].find("No pudo cerrar la parte que quedó abierta (parte-0003.m4a): "),
              std::string::npos)
        << events.lines()[0];
    EXPECT_EQ(contentsOf(part), fragmentsWithoutAudio());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".parte-0003.m4a.tmp"));
}

// A damaged open part is closed only into a part that holds all it held; else it stays as it
// is, for a later, better reader, and the note says why.
TEST_F(FolderPreparation, ADamagedOpenPartIsNeverClosedIntoOneThatHoldsLess) {
    const auto failed = [](const std::string& cause) {
        return noteLine(codes::crashedPartNotClosed,
                        "No pudo cerrar la parte que quedó abierta (parte-0001.m4a): " + cause);
    };
    // make receives a path that does not exist yet and has to create the folder itself. note is
    // the complete event line expected.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& folder)> make;
        std::string note;
    };
    const Case cases[] = {
        {"no decoder configuration",
         [](const auto& folder) { copyFixture("repair-no-esds", folder); },
         failed("le falta la configuración del audio, código 22")},
        {"an index claiming more samples than bytes",
         [](const auto& folder) { copyFixture("trun-count-memory", folder); },
         failed("el archivo está dañado, código 22")},
        {"fragments of a track without an ID",
         [](const auto& folder) { copyFixture("trun-track-without-id", folder); },
         failed("el archivo está dañado, código 22")},
        // Found by fuzzing: the rewrite, timed as the packets were, would play 4644 samples of
        // the 12 frames the reader takes.
        {"packets whose times are squeezed together",
         [](const auto& folder) { copyFixture("repair-times-squeezed", folder); },
         failed("cerrada tendría menos audio que abierta, código 22")},
        {"a fragment claiming one sample of its eleven",
         [](const auto& folder) { copyFixture("repair-closed-no-audio", folder); },
         failed("cerrada tendría menos audio que abierta, código 22")},
        {"a fragment in the middle whose audio would lie past the file's end",
         [](const auto& folder) {
             std::filesystem::create_directories(folder);
             writeOpenPart(folder / "parte-0001.m4a", 8 * 16000);
             // Fragments are counted from zero, so this damages the fifth, with sound ones on both
             // sides.
             pointFragmentNearTheEnd(folder / "parte-0001.m4a", 4, 60);
         },
         failed("cerrada tendría menos audio que abierta, código 22")},
        {"the fragment before the last one so damaged",
         [](const auto& folder) {
             std::filesystem::create_directories(folder);
             const auto part = folder / "parte-0001.m4a";
             writeOpenPart(part, 8 * 16000);
             // The index of the last fragment but one: with ten moof boxes it is 8, the ninth.
             pointFragmentNearTheEnd(part, topLevelBoxes(fileBytes(part), "moof").size() - 2, 60);
         },
         failed("cerrada tendría menos audio que abierta, código 22")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto folder = dir.path() / c.what;
        c.make(folder);
        // The whole folder is compared, not just the part, so a temporary copy left behind by the
        // failed rewrite fails the case too.
        const auto before = folderBytes(folder);
        events.clear();
        EXPECT_EQ(prepareFolderForRecording(folder, events), std::nullopt);
        EXPECT_EQ(events.lines(), std::vector<std::string>{c.note});
        EXPECT_EQ(folderBytes(folder), before);
    }
}

// A kill cuts the last fragment short: what is left of it is closed with all the fragments
// before it, whole.
TEST_F(FolderPreparation, AnOpenPartCutShortInsideItsLastFragmentIsClosedWithAllBeforeIt) {
    const auto part = dir.path() / "parte-0001.m4a";
    writeOpenPart(part, 8 * 16000);
    const auto bytes = fileBytes(part);
    const auto last = topLevelBoxes(bytes, "moof").back();
    const auto lastData = topLevelBox(bytes, "mdat", last);
    // Makes sure that the cut of 100 bytes falls inside the last fragment's audio, past the 8
    // bytes of its mdat header. With mdat at 50,000 the file must be longer than 50,108 bytes.
    ASSERT_GT(bytes.size(), lastData + 8 + 100);
    writeFileBytes(part, bytes.substr(0, bytes.size() - 100));
    const auto before = dir.path() / "referencia" / "antes.m4a";
    std::filesystem::create_directories(before.parent_path());
    // Everything up to the last moof: the part as it would be without its last fragment, to
    // measure the closed one against.
    writeFileBytes(before, bytes.substr(0, last));

    EXPECT_EQ(prepareFolderForRecording(dir.path(), events), std::nullopt);
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{noteLine(
                  codes::crashedPartClosed, "Cerró la parte que quedó abierta: parte-0001.m4a")}));
    EXPECT_FALSE(media::holdsFragments(part));
    // Strictly longer, so dropping the whole damaged fragment is not enough: the frames that
    // survived in it must be kept too.
    EXPECT_GT(decodeWithFfmpeg(part).size(), decodeWithFfmpeg(before).size());
}

// A fragment written twice holds no audio of its own: the part closes as it was before.
TEST_F(FolderPreparation, AFragmentWrittenTwiceIsClosedOnce) {
    // The same file name in two folders, so that both runs must give the same note and the results
    // can be compared directly.
    const auto intact = dir.path() / "intacta" / "parte-0001.m4a";
    const auto twice = dir.path() / "dos-veces" / "parte-0001.m4a";
    for (const auto& part : {intact, twice}) {
        std::filesystem::create_directories(part.parent_path());
        writeOpenPart(part, 5 * 16000);
    }
    repeatFirstFragment(twice);
    for (const auto& part : {intact, twice}) {
        events.clear();
        EXPECT_EQ(prepareFolderForRecording(part.parent_path(), events), std::nullopt);
        EXPECT_EQ(
            events.lines(),
            (std::vector<std::string>{noteLine(
                codes::crashedPartClosed, "Cerró la parte que quedó abierta: parte-0001.m4a")}));
    }
    // Equal bytes, not just equal length, so closing a part must depend on nothing but its audio:
    // a time of writing stored in the file would break this.
    EXPECT_EQ(fileBytes(twice), fileBytes(intact));
}

// Each entry lacks one thing: the first has a part's name but no fragments, the second is a
// directory, and the third begins like a moof box but has no part's name.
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
    // The largest 64-bit number has no successor. One below it still has one, the largest itself,
    // and the name with the negative number does not stand in the way of a part after parte-0001.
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
            // The message must name the file with the highest number, not the parte-0001 beside
            // it.
            EXPECT_EQ(*refusal, "No se puede numerar otra parte en la carpeta: ya tiene " + c.last);
        }
    }
}

}  // namespace
}  // namespace vexa::meeting
