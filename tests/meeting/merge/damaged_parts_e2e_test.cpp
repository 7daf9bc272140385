// A merge of a folder with damaged parts, run as the host runs it: the parts that hold audio are
// merged and those left out are named; a folder with nothing usable is an error. Whatever the
// damage, the merge writes one line, exits with the status that line says, changes no part,
// leaves no staged file, and replaces an earlier output only with one that plays what it says.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "media/aac_file_writer.h"
#include "meeting/host/codes.h"
#include "support/collecting_events.h"
#include "support/child_process.h"
#include "support/damaged_parts.h"
#include "support/media_probe.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;
using namespace vexa::testing;

const std::string earlier = "la reunión de antes";
const std::string noAudio =
    errorLine(codes::nothingToMerge, "La reunión no tiene audio que se pueda leer");

// A part of `seconds` of a tone, as its own recording.
void writePart(const fs::path& path, double seconds) {
    auto writer = media::AacFileWriter::create(path).value_or(nullptr);
    ASSERT_TRUE(writer);
    std::vector<float> tone(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(i * 0.17f);
    ASSERT_EQ(writer->write(tone.data(), tone.size()), std::nullopt);
    ASSERT_EQ(writer->close(), std::nullopt);
}

struct Outcome {
    std::string events;
    ExitStatus status;
};

Outcome runMerge(const fs::path& folder, const fs::path& output) {
    ChildProcess merging(VEXA_MEETING_BINARY, {{"merge", folder.string(), output.string()}, {}});
    Outcome outcome;
    outcome.events = merging.readOutput(std::chrono::seconds(60));
    outcome.status = merging.wait(std::chrono::seconds(60));
    return outcome;
}

struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> make;
    // The line expected; empty: what the merge of `reference` says, and it must be a merge.
    std::string event;
    std::function<void(const fs::path& folder)> reference = {};
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::string merged(const std::string& seconds, int parts, const std::string& skipped = "") {
    return "{\"type\":\"merged\",\"seconds\":" + seconds + ",\"parts\":" + std::to_string(parts) +
           (skipped.empty() ? "" : ",\"skipped\":[" + skipped + "]") + "}\n";
}

// One in the middle of the ten fragments of an open part of 8 s.
constexpr std::size_t damagedFragment = 4;

const Case cases[] = {
    {"AnIndexClaimingMoreSamplesThanBytes",
     [](const fs::path& folder) { copyFixture("trun-count-memory", folder); }, noAudio},
    {"FragmentsOfATrackWithoutAnID",
     [](const fs::path& folder) { copyFixture("trun-track-without-id", folder); }, noAudio},
    {"ATrackWithoutAnIDAndRunsOfSamplesInItsTables",
     [](const fs::path& folder) { copyFixture("trak-without-id-slow", folder); }, noAudio},
    // Found by fuzzing: the join hides a part's first packet, and none of the others decodes.
    {"APartOfWhichOnlyTheFirstPacketDecodes",
     [](const fs::path& folder) { copyFixture("only-first-packet-decodes", folder); }, noAudio},
    {"ABrokenDecoderConfigurationBesideAnIntactPart",
     [](const fs::path& folder) { copyFixture("asc-broken-with-good", folder); },
     merged("2.05", 1, "\"parte-0002.m4a\"")},
    {"APacketTooLargeToAllocateBesideAnIntactPart",
     [](const fs::path& folder) { copyFixture("huge-sample-with-good", folder); },
     merged("2.05", 1, "\"parte-0002.m4a\"")},
    {"AnOpenPartWhoseFragmentClaimsOneSampleOfEleven",
     [](const fs::path& folder) { copyFixture("repair-closed-no-audio", folder); }, noAudio},
    {"ALonePartWhosePacketsCannotBeRead",
     [](const fs::path& folder) {
         writePart(folder / "parte-0001.m4a", 1.5);
         pointChunksPastTheEnd(folder / "parte-0001.m4a");
     },
     noAudio},
    {"TwoPartsWhosePacketsCannotBeRead",
     [](const fs::path& folder) {
         for (const char* name : {"parte-0001.m4a", "parte-0002.m4a"}) {
             writePart(folder / name, 1);
             pointChunksPastTheEnd(folder / name);
         }
     },
     noAudio},
    {"APartWithoutPacketsBetweenTwoIntactOnes",
     [](const fs::path& folder) {
         writePart(folder / "parte-0001.m4a", 1);
         writePart(folder / "parte-0002.m4a", 1);
         pointChunksPastTheEnd(folder / "parte-0002.m4a");
         writePart(folder / "parte-0003.m4a", 1);
     },
     merged("2.00", 2, "\"parte-0002.m4a\"")},
    {"ALoneOpenPartCutInsideItsFirstPacket",
     [](const fs::path& folder) {
         const auto part = folder / "parte-0001.m4a";
         writeOpenPart(part, 3 * 16000);
         const auto bytes = fileBytes(part);
         writeFileBytes(part, bytes.substr(0, topLevelBox(bytes, "mdat") + 8 + 10));
     },
     noAudio},
    {"AnOpenPartWithAFragmentWrittenTwice",
     [](const fs::path& folder) {
         writeOpenPart(folder / "parte-0001.m4a", 60480);
         repeatFirstFragment(folder / "parte-0001.m4a");
     },
     "",
     [](const fs::path& folder) { writeOpenPart(folder / "parte-0001.m4a", 60480); }},
    // Packets are taken up to the first that cannot be read: the fragments before the damage.
    {"AnOpenPartWithADamagedFragmentInTheMiddle",
     [](const fs::path& folder) {
         writeOpenPart(folder / "parte-0001.m4a", 8 * 16000);
         pointFragmentNearTheEnd(folder / "parte-0001.m4a", damagedFragment, 60);
     },
     "",
     [](const fs::path& folder) {
         writeOpenPart(folder / "parte-0001.m4a", 8 * 16000);
         keepFragmentsBefore(folder / "parte-0001.m4a", damagedFragment);
     }},
};

class DamagedParts : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
};

TEST_P(DamagedParts, MergeWhatHoldsAudioAndKeepEverythingElseAsItWas) {
    const auto& c = GetParam();
    std::string expected = c.event;
    if (c.reference) {
        const auto intact = dir.path() / "intacta";
        fs::create_directories(intact);
        c.reference(intact);
        expected = runMerge(intact, dir.path() / "intacta.m4a").events;
        ASSERT_EQ(expected.rfind("{\"type\":\"merged\"", 0), 0u) << expected;
    }
    const auto folder = dir.path() / "reunion";
    fs::create_directories(folder);
    c.make(folder);
    const auto parts = folderBytes(folder);
    const auto output = dir.path() / "salidas" / "salida.m4a";
    fs::create_directories(output.parent_path());
    writeFileBytes(output, earlier);

    const auto outcome = runMerge(folder, output);

    EXPECT_EQ(outcome.events, expected);
    const bool isMerged = outcome.events.rfind("{\"type\":\"merged\"", 0) == 0;
    EXPECT_TRUE(outcome.status.exited);
    EXPECT_EQ(outcome.status.code, isMerged ? 0 : 1);
    EXPECT_EQ(folderBytes(folder), parts) << "a part changed";
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(output.parent_path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"salida.m4a"});
    if (!isMerged) {
        EXPECT_EQ(fileBytes(output), earlier);
        return;
    }
    // What the line says is what an independent decoder hears.
    const auto at = outcome.events.find("\"seconds\":") + 10;
    const double seconds = std::stod(outcome.events.substr(at));
    const auto decoded = static_cast<double>(decodeWithFfmpeg(output).size()) / 16000;
    EXPECT_GT(seconds, 0);
    EXPECT_GE(decoded, seconds - 0.005);
    EXPECT_LT(decoded, seconds + 0.07);
}

// The next recording into a folder whose open part lost its decoder configuration leaves that
// part as it is, says so first, and goes on to what it does without a sound server.
TEST(DamagedOpenPart, ARecordingLeavesAPartWithoutDecoderConfigurationAsItIs) {
    TempDir dir;
    const auto folder = dir.path() / "reunion";
    copyFixture("repair-no-esds", folder);
    const auto parts = folderBytes(folder);
    ChildProcess recording(VEXA_MEETING_BINARY, {{"record", folder.string()}, noSoundServer()});
    recording.closeInput();
    const auto events = recording.readOutput(std::chrono::seconds(60));
    const auto status = recording.wait(std::chrono::seconds(60));
    EXPECT_EQ(
        events,
        noteLine(codes::crashedPartNotClosed,
                 "No pudo cerrar la parte que quedó abierta (parte-0001.m4a): le falta la "
                 "configuración del audio, código 22") +
            errorLine(codes::noServer, "No se pudo grabar: no hay servidor de sonido, código 6"));
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(folderBytes(folder), parts);
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedParts, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexa::meeting
