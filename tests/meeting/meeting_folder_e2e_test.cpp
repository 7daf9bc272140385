// The meeting folder as a host's accidents leave it: a second recorder started into it, a
// recording killed and started again, and the folder removed while it records. vexa-meeting on
// real files, against a private sound server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "media/audio_file_info.h"
#include "media/m4a_fragments.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

constexpr double rate = 16000;

class MeetingFolderRecording : public ::testing::Test {
protected:
    MeetingFolderRecording() { server.microphone().playTone(440, 0.3); }

    std::unique_ptr<ChildProcess> record(const char* partSeconds = "2") {
        return std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{{"record", folder().string(), "--sin-procesado"},
                                  {{"VEXA_PART_SECONDS", partSeconds}}});
    }
    std::filesystem::path folder() const { return dir.path() / "reunion"; }

    // Stops a recording and answers what it said last.
    static std::string stop(ChildProcess& child) {
        child.write("stop\n");
        const auto output = child.readOutput();
        EXPECT_EQ(child.wait().code, 0) << output;
        EXPECT_EQ(typeOf(linesOf(output).back()), "stopped") << output;
        return output;
    }

    // What the folder's parts decode to, in seconds.
    double decodableSeconds() const {
        double seconds = 0;
        for (const auto& part : parts(folder())) {
            EXPECT_FALSE(media::holdsFragments(part.url)) << part.url;
            const auto info = media::readAudioFileInfo(part.url);
            EXPECT_TRUE(info) << part.url;
            if (info) seconds += static_cast<double>(info->frames) / rate;
        }
        return seconds;
    }

    TempDir dir;
    SoundServer server;
};

TEST_F(MeetingFolderRecording, ASecondRecorderIsRefusedAndTheFirstRecordsOnUnharmed) {
    auto first = record();
    first->readOutputUntil([](const std::string& out) { return lastSeconds(out) >= 3.3; });
    // The first recording's second part is open, in fragments: a second recorder that readied
    // the folder would take it for a killed one's and finish it.
    const auto open = folder() / partFileName(2);
    ASSERT_TRUE(media::holdsFragments(open));

    ChildProcess second(VEXA_MEETING_BINARY,
                        {{"record", folder().string(), "--sin-procesado"}, {}});
    const auto refused = second.readOutput();
    EXPECT_EQ(second.wait().code, 1);
    EXPECT_EQ(refused,
              "{\"type\":\"error\",\"message\":\"La carpeta ya se está grabando\","
              "\"code\":\"carpeta-ocupada\"}\n");
    EXPECT_TRUE(media::holdsFragments(open));

    // A merge meanwhile is a preview, and leaves the recording be.
    const auto preview = dir.path() / "vista.m4a";
    ChildProcess merging(VEXA_MEETING_BINARY, {{"merge", folder().string(), preview.string()}, {}});
    const auto merged = merging.readOutput();
    EXPECT_EQ(merging.wait().code, 0) << merged;
    EXPECT_EQ(typeOf(merged), "merged") << merged;
    EXPECT_GE(lastSeconds(merged), 2.5);
    EXPECT_TRUE(media::holdsFragments(open));

    waitForMoreAudio(*first);
    const auto output = stop(*first);
    EXPECT_EQ(output.find("Cerró la parte"), std::string::npos) << output;
    const auto written = parts(folder());
    ASSERT_GE(written.size(), 3u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        EXPECT_EQ(written[i].number, static_cast<std::int64_t>(i + 1));
    }
    EXPECT_NE(output.find("\"parts\":" + std::to_string(written.size()) + ","), std::string::npos)
        << output;
    EXPECT_NEAR(lastSeconds(output), decodableSeconds(), 0.07);
}

// The kernel lets go of the folder with the killed process.
TEST_F(MeetingFolderRecording, ARecordingAfterAKilledOneIsNotRefused) {
    auto killed = record();
    killed->readOutputUntil([](const std::string& out) { return lastSeconds(out) >= 1.5; });
    killed->signal(SIGKILL);
    EXPECT_FALSE(killed->wait().exited);

    auto next = record();
    const auto started = next->readUntilContains("\"type\":\"ready\"");
    EXPECT_NE(started.find("Cerró la parte que quedó abierta: parte-0001.m4a"), std::string::npos)
        << started;
    stop(*next);
}

// The folder goes right after the open part stored a fragment, the moment that leaves the most
// of what follows unseen at the part's name; the microphone turns to another tone as it goes.
// The folder is made anew, and its part starts with the first tone, from before the folder went:
// nothing after it was lost.
TEST_F(MeetingFolderRecording, AFolderRemovedMidPartIsMadeAnewWithEverythingAfterIt) {
    auto child = record("60");
    child->readOutputUntil([](const std::string& out) { return lastSeconds(out) >= 2; });
    const auto open = folder() / partFileName(1);
    struct stat seen {};
    ASSERT_EQ(::stat(open.c_str(), &seen), 0);
    for (struct stat now = seen; now.st_size == seen.st_size;) {
        std::this_thread::sleep_for(1ms);  // polling the real file: no clock to inject here
        ASSERT_EQ(::stat(open.c_str(), &now), 0);
    }
    std::filesystem::remove_all(folder());
    server.microphone().playTone(660, 0.3);

    child->readUntilContains("La carpeta ya no estaba: la creó de nuevo y sigue grabando en ella",
                             3s);
    child->readFor(2s);
    const auto output = stop(*child);
    EXPECT_EQ(output.find("No pudo guardar audio"), std::string::npos) << output;

    const auto written = parts(folder());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].number, 2);
    EXPECT_NEAR(lastSeconds(output), decodableSeconds(), 0.005);
    const auto decoded = decodeWithFfmpeg(written[0].url);
    ASSERT_GT(decoded.size(), 2 * rate);
    EXPECT_GT(fitTone(decoded.data(), 640, 440, rate).toneToResidualDb(), 10);
    const auto later = decoded.data() + decoded.size() - static_cast<std::size_t>(rate);
    EXPECT_GT(fitTone(later, 640, 660, rate).toneToResidualDb(), 10);
}

}  // namespace
}  // namespace vexa::meeting
