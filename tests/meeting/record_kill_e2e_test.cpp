// What a killed recording leaves: vexa-meeting killed with SIGKILL at chosen moments of real
// recordings on a private sound server, the next recordings into the same folder, and a merge.
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "media/aac_encoder.h"
#include "media/m4a_fragments.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

constexpr double rate = 16000;

// Our own files and signals: any server would do.
VEXA_SOUND_CASES("KilledRecording.*", pulseaudioOnly);

class KilledRecording : public ::testing::Test {
protected:
    KilledRecording() { server.microphone().playTone(440, 0.3); }

    std::unique_ptr<ChildProcess> record(bool voiceProcessing = false) {
        std::vector<std::string> arguments{"record", folder().string()};
        if (!voiceProcessing) arguments.push_back("--sin-procesado");
        return std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{arguments, {{"VEXA_PART_SECONDS", "2"}}});
    }
    std::filesystem::path folder() const { return dir.path() / "reunion"; }

    std::set<std::filesystem::path> partFiles() const {
        std::set<std::filesystem::path> files;
        for (const auto& part : parts(folder())) files.insert(part.url);
        return files;
    }

    // Frames that ffmpeg decodes from a part, without the priming a part left in fragments
    // still carries.
    static double decodableSeconds(const std::filesystem::path& part) {
        const auto decoded = static_cast<double>(decodeWithFfmpeg(part).size());
        const double priming = media::holdsFragments(part) ? media::AacSettings::priming : 0;
        return (decoded - priming) / rate;
    }

    TempDir dir;
    SoundServer server;
};

// Each row is one recording killed once its levels report `killAt` seconds: inside its first
// part, just before and just after a rotation, and well into a later part; some with voice
// processing, whose processor holds up to a lump of the microphone when the kill comes.
TEST_F(KilledRecording, EveryKillLeavesAllButItsLastSecondAndTheNextRecordingFinishesIt) {
    const struct {
        double killAt;
        bool voiceProcessing;
    } kills[] = {{1.2, false}, {1.95, false}, {2.05, true}, {3.9, false}, {5.0, true}};
    std::vector<std::pair<std::set<std::filesystem::path>, double>> runs;
    bool leftFragments = false;
    for (const auto& [killAt, voiceProcessing] : kills) {
        SCOPED_TRACE(::testing::Message() << killAt << (voiceProcessing ? " processed" : ""));
        const auto before = partFiles();
        auto child = record(voiceProcessing);
        const auto output = child->readOutputUntil(
            [&](const std::string& out) { return lastSeconds(out) >= killAt; });
        const double reported = lastSeconds(output);
        child->signal(SIGKILL);
        const auto status = child->wait();
        EXPECT_FALSE(status.exited);
        // The folder was readied before this run wrote anything: a part the last run left
        // open became a regular part, with a note, and kept its number.
        EXPECT_EQ(output.find("Cerró la parte que quedó abierta: ") != std::string::npos,
                  leftFragments)
            << output;
        std::set<std::filesystem::path> written;
        leftFragments = false;
        for (const auto& part : partFiles()) {
            if (!before.count(part)) written.insert(part);
            leftFragments = leftFragments || media::holdsFragments(part);
        }
        runs.emplace_back(written, reported);
    }

    // A last recording, stopped as usual, finishes the last killed one's part.
    auto child = record();
    child->readUntilContains("\"type\":\"ready\"");
    child->write("stop\n");
    child->readOutput();
    EXPECT_EQ(child->wait().code, 0);

    double total = 0;
    for (const auto& [written, reported] : runs) {
        double kept = 0;
        for (const auto& part : written) {
            EXPECT_FALSE(media::holdsFragments(part)) << part;
            EXPECT_EQ(probeAudioStream(part)["start_time"], "0.000000") << part;
            kept += decodableSeconds(part);
        }
        EXPECT_GE(kept, reported - 1.0) << written.size() << " parts";
        EXPECT_LE(kept, reported + 0.3);
        total += kept;
    }
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }

    // The host merges everything, the killed recordings included.
    const auto merged = dir.path() / "reunion.m4a";
    ChildProcess merging(VEXA_MEETING_BINARY, {{"merge", folder().string(), merged.string()}, {}});
    const auto mergeOutput = merging.readOutput();
    EXPECT_EQ(merging.wait().code, 0) << mergeOutput;
    ASSERT_EQ(typeOf(mergeOutput), "merged") << mergeOutput;
    EXPECT_GE(lastSeconds(mergeOutput), total);
}

// A recording killed while it has a part open and the next one killed before its first
// fragment: the part stays decodable, and nothing overwrites or removes it.
TEST_F(KilledRecording, ALaterRecordingNeverOverwritesAKilledPart) {
    auto first = record();
    first->readOutputUntil([](const std::string& out) { return lastSeconds(out) >= 1.5; });
    first->signal(SIGKILL);
    first->wait();
    const auto left = partFiles();
    ASSERT_EQ(left.size(), 1u);
    const auto part = *left.begin();
    ASSERT_TRUE(media::holdsFragments(part));
    const double seconds = decodableSeconds(part);
    EXPECT_GT(seconds, 0.5);

    // Merged alone, it gives a regular file of what it holds.
    const auto merged = dir.path() / "reunion.m4a";
    ChildProcess merging(VEXA_MEETING_BINARY, {{"merge", folder().string(), merged.string()}, {}});
    const auto mergeOutput = merging.readOutput();
    EXPECT_EQ(merging.wait().code, 0) << mergeOutput;
    EXPECT_FALSE(media::holdsFragments(merged));
    EXPECT_EQ(probeAudioStream(merged)["start_time"], "0.000000");
    EXPECT_NEAR(lastSeconds(mergeOutput), seconds, 0.07);
    EXPECT_TRUE(media::holdsFragments(part));  // the merge only reads the parts

    auto second = record();
    second->readUntilContains("Cerró la parte que quedó abierta: " + part.filename().string());
    second->signal(SIGKILL);
    second->wait();
    EXPECT_TRUE(std::filesystem::exists(part));
    EXPECT_FALSE(media::holdsFragments(part));
    EXPECT_NEAR(decodableSeconds(part), seconds, 0.07);
}

}  // namespace
}  // namespace vexa::meeting
