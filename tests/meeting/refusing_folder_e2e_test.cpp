// A meeting folder on a file system that refuses to be written: at the start, and while the
// recording runs. Real read-only mounts, against a private sound server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

#include "media/audio_file_info.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/mounts.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

std::int64_t framesIn(const std::vector<PartEntry>& entries) {
    std::int64_t frames = 0;
    for (const auto& entry : entries) {
        const auto info = media::readAudioFileInfo(entry.url);
        EXPECT_TRUE(info) << entry.url;
        if (info) frames += info->frames;
    }
    return frames;
}

std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        entries.push_back(entry.path());
    }
    return entries;
}

// Our own files: any server would do.
VEXA_SOUND_CASES("RefusingFolder.*", pulseaudioOnly);

class RefusingFolder : public ::testing::Test {
  protected:
    RefusingFolder() { server.microphone().playTone(440, 0.3); }

    std::unique_ptr<ChildProcess> record(const std::filesystem::path& folder,
                                         std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"record", folder.string(), "--sin-procesado"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{
                arguments, {{"XDG_DATA_HOME", dataHome().string()}, {"VEXA_PART_SECONDS", "1"}}});
    }
    std::filesystem::path dataHome() const { return dir.path() / "datos"; }
    // When the folder goes: as soon as a part is told, or once the part open then has put its
    // first fragment on disk, which then goes with the folder.
    enum class Detach { atAPart, afterTheNextPartsFirstFragment };
    void goesOnInTheRescueFolder(bool tracks, Detach when = Detach::atAPart);

    TempDir dir;
    SoundServer server;
};

// Before: a note that nothing could be saved, level lines counting seconds, then "stopped" with
// 0 seconds and status 0 (with --pistas, an error); the host took it for a recording.
TEST_F(RefusingFolder, OnAReadOnlyFileSystemIsAnErrorBeforeTheMicrophoneOpens) {
    auto disk = Mount::tmpfs(dir.path() / "disco");
    if (!disk.mounted()) GTEST_SKIP() << mountingNeedsRoot;
    const auto folder = dir.path() / "disco" / "reunion";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(disk.makeReadOnly());
    for (const auto& extra : {std::vector<std::string>{}, {"--pistas"}}) {
        auto child = record(folder, extra);
        EXPECT_EQ(child->readOutput(),
                  "{\"type\":\"error\",\"message\":\"No se puede grabar en la carpeta: el sistema "
                  "de archivos es de solo lectura, código 30\",\"code\":\"carpeta-sin-escritura\"}"
                  "\n");
        EXPECT_EQ(child->wait().code, 1);
        EXPECT_TRUE(entriesOf(folder).empty());
    }
}

// The meeting folder is a writable folder bound onto a read-only file system; unbinding it while
// the recording runs leaves in its place a folder that refuses every part. The folder that went
// takes with it the part open at that moment: the audio that part had on disk is neither counted
// nor told, and what it had not is in the rescue folder.
void RefusingFolder::goesOnInTheRescueFolder(bool tracks, Detach when) {
    auto disk = Mount::tmpfs(dir.path() / "disco");
    if (!disk.mounted()) GTEST_SKIP() << mountingNeedsRoot;
    const auto folder = dir.path() / "disco" / "reunion";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(disk.makeReadOnly());
    const auto writable = dir.path() / "escribible";
    std::filesystem::create_directories(writable);
    auto bound = Mount::bind(writable, folder);
    ASSERT_TRUE(bound.mounted());

    auto child =
        record(folder, tracks ? std::vector<std::string>{"--pistas"} : std::vector<std::string>{});
    // A part is finished where it should be.
    child->readUntilContains("\"type\":\"part\"", 20s);
    if (when == Detach::afterTheNextPartsFirstFragment) {
        const auto next = writable / partFileName(parts(writable).back().number + 1);
        while (!std::filesystem::exists(next)) {
            std::this_thread::sleep_for(5ms);  // polling the real file: no clock to inject here
            ASSERT_LT(lastSeconds(child->readFor(0ms)), 10.0) << next;
        }
    }
    bound.detach();
    child->readUntilContains("\"code\":\"carpeta-rescate\"", 20s);
    waitForMoreAudio(*child);
    const auto output = stopAsAHost(*child);

    // The rescue folder is named after the meeting's, in the user's data directory.
    const auto rescues = entriesOf(dataHome() / "vexa-meeting");
    ASSERT_EQ(rescues.size(), 1u) << output;
    const auto rescue = rescues[0];
    EXPECT_TRUE(rescue.filename().string().starts_with("reunion-")) << rescue;
    const auto said = saying(output);
    const auto rescueNote = std::find_if(said.begin(), said.end(), [](const std::string& line) {
        return line.find("\"code\":\"carpeta-rescate\"") != std::string::npos;
    });
    ASSERT_NE(rescueNote, said.end()) << output;
    EXPECT_NE(rescueNote->find("guarda las partes en " + rescue.string()), std::string::npos)
        << *rescueNote;
    EXPECT_NE(said.back().find(",\"rescue\":\"" + rescue.string() + "\""), std::string::npos)
        << said.back();

    // Nothing recorded is lost: what the told parts in both folders hold is what "stopped"
    // counts, and the refusing folder holds nothing. Left behind untold, at most the part that
    // was open when the folder went.
    auto beforeRescue = parts(writable);
    const auto rescued = parts(rescue);
    ASSERT_FALSE(beforeRescue.empty());
    ASSERT_FALSE(rescued.empty());
    EXPECT_TRUE(entriesOf(folder).empty());
    EXPECT_GT(rescued.front().number, beforeRescue.back().number);
    // The mixed parts told: a track's part has the same file name in a folder of its own.
    auto told = toldParts(output);
    std::erase_if(
        told, [](const std::string& file) { return file.find("/pistas/") != std::string::npos; });
    const auto wasTold = [&told](const PartEntry& entry) {
        return std::any_of(told.begin(), told.end(), [&entry](const std::string& file) {
            return std::filesystem::path(file).filename() == entry.url.filename();
        });
    };
    std::vector<PartEntry> wentWithTheFolder;
    std::copy_if(beforeRescue.begin(), beforeRescue.end(), std::back_inserter(wentWithTheFolder),
                 [&](const PartEntry& entry) { return !wasTold(entry); });
    std::erase_if(beforeRescue, [&](const PartEntry& entry) { return !wasTold(entry); });
    ASSERT_FALSE(beforeRescue.empty()) << output;
    ASSERT_LE(wentWithTheFolder.size(), 1u) << output;
    if (when == Detach::afterTheNextPartsFirstFragment) {
        EXPECT_EQ(wentWithTheFolder.size(), 1u);
    }
    if (!wentWithTheFolder.empty()) {
        EXPECT_EQ(wentWithTheFolder[0].number, beforeRescue.back().number + 1) << output;
    }
    EXPECT_TRUE(std::all_of(rescued.begin(), rescued.end(), wasTold)) << output;
    const auto frames = framesIn(beforeRescue) + framesIn(rescued);
    EXPECT_NEAR(static_cast<double>(frames), lastSeconds(output) * 16000, 1024) << output;
    // No level line claimed more than "stopped" says was written.
    double lastLevel = 0;
    for (const auto& line : linesOf(output)) {
        if (typeOf(line) == "level") lastLevel = lastSeconds(line + "\n");
    }
    EXPECT_GT(lastLevel, 2.0);
    // Within the AAC frame the frames above are held to: under load the tracks' case was seen
    // 0.02 s over, a disagreement still to be found.
    EXPECT_LE(lastLevel, lastSeconds(output) + 1024.0 / 16000) << output;
    // Every file is told, where it is.
    std::vector<std::string> files;
    for (const auto* entries : {&std::as_const(beforeRescue), &rescued}) {
        for (const auto& entry : *entries) files.push_back(entry.url.string());
    }
    for (auto& file : told) file = std::filesystem::path(file).lexically_normal().string();
    for (auto& file : files) file = std::filesystem::path(file).lexically_normal().string();
    // The parts that were written before the unbinding are told by the path the host gave.
    for (std::size_t i = 0; i < beforeRescue.size() && i < told.size(); ++i) {
        EXPECT_EQ(std::filesystem::path(told[i]).filename(), beforeRescue[i].url.filename());
    }
    if (!tracks) {
        EXPECT_EQ(told.size(), files.size()) << output;
        EXPECT_EQ(told.back(), files.back());
        return;
    }
    EXPECT_NE(said.back().find(",\"trackRescue\":{\"microfono\":\"" +
                               (rescue / "pistas" / "microfono").string() + "\",\"computador\":\"" +
                               (rescue / "pistas" / "computador").string() + "\"}"),
              std::string::npos)
        << said.back();
    // The tracks went along, into the rescue folder's own pistas/, with the one note.
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& line) {
                                return line.find("carpeta-rescate") != std::string::npos;
                            }),
              1)
        << output;
    for (const auto* track : {"microfono", "computador"}) {
        const auto rescuedTrack = parts(rescue / "pistas" / track);
        ASSERT_FALSE(rescuedTrack.empty()) << track;
        EXPECT_EQ(rescuedTrack.back().number, rescued.back().number) << track;
    }
}

TEST_F(RefusingFolder, ThatRefusesWhileRecordingSendsThePartsToTheRescueFolder) {
    goesOnInTheRescueFolder(false);
}

// Later, the open part has a fragment on disk in the folder that goes: its untold audio stays
// out of what "stopped" counts, and what came after it is in the rescue folder.
TEST_F(RefusingFolder, ThatRefusesAfterAPartsFirstFragmentSendsTheRestToTheRescueFolder) {
    goesOnInTheRescueFolder(false, Detach::afterTheNextPartsFirstFragment);
}

TEST_F(RefusingFolder, ThatRefusesWhileRecordingSendsTheTracksToTheRescueFolderToo) {
    goesOnInTheRescueFolder(true);
}

// The tracks' folders, not there in the folder left in its place, refuse at once; the mix's is
// there but takes nothing: one rescue for the three, said once.
TEST_F(RefusingFolder, ThatRefusesAfterAPartsFirstFragmentSendsTheTracksToTheRescueFolderToo) {
    goesOnInTheRescueFolder(true, Detach::afterTheNextPartsFirstFragment);
}

// Only pistas/ refuses: the tracks go on in the rescue folder, the mix stays, and "stopped"
// names where the tracks went, as it names the mix's rescue folder. Before, it named none.
TEST_F(RefusingFolder, ThatRefusesOnlyTheTracksNamesTheirRescueFolder) {
    const auto folder = dir.path() / "reunion";
    auto disk = Mount::tmpfs(folder / "pistas");
    if (!disk.mounted()) GTEST_SKIP() << mountingNeedsRoot;
    ASSERT_TRUE(disk.makeReadOnly());
    const auto writable = dir.path() / "pistas-escribibles";
    std::filesystem::create_directories(writable);
    auto bound = Mount::bind(writable, folder / "pistas");
    ASSERT_TRUE(bound.mounted());

    auto child = record(folder, {"--pistas"});
    child->readUntilContains("\"track\":\"computador\"", 20s);
    bound.detach();
    child->readUntilContains("\"code\":\"carpeta-rescate\"", 20s);
    waitForMoreAudio(*child);
    const auto output = stopAsAHost(*child);

    const auto rescues = entriesOf(dataHome() / "vexa-meeting");
    ASSERT_EQ(rescues.size(), 1u) << output;
    const auto rescue = rescues[0];
    const auto stopped = saying(output).back();
    EXPECT_EQ(stopped.find("\"rescue\":"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find(",\"trackRescue\":{\"microfono\":\"" +
                           (rescue / "pistas" / "microfono").string() + "\",\"computador\":\"" +
                           (rescue / "pistas" / "computador").string() + "\"}}"),
              std::string::npos)
        << stopped;
    EXPECT_FALSE(parts(rescue / "pistas" / "microfono").empty());
    EXPECT_TRUE(parts(rescue).empty());
    EXPECT_GE(parts(folder).size(), 2u);
}

}  // namespace
}  // namespace vexa::meeting
