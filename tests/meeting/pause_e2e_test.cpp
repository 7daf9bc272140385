// Pausing and resuming a real recording, as the host does, against a private sound server.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <thread>

#include "media/m4a_fragments.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

constexpr double rate = 16000;

// A bound in real time on the resume: nothing else with real time beside it.
VEXA_SOUND_CASES("PausedRecording.LeavesOutThePauseAndRecordsAtOnceAfterIt", tightTiming);
// Our own files and signals: any server would do.
VEXA_SOUND_CASES("PausedRecording.AKillWhilePausedLosesNothingRecorded", pulseaudioOnly);
VEXA_SOUND_CASES("PausedRecording.AStopWhilePausedStopsWithTheRecordedSeconds", pulseaudioOnly);

std::string linePausedAfter(const std::string& output) {
    for (const auto& line : linesOf(output)) {
        if (line.find("\"pausedAfter\":true") != std::string::npos) return line;
    }
    return {};
}

double secondsOf(const std::string& line) {
    std::smatch match;
    return std::regex_search(line, match, std::regex("\"seconds\":([0-9.]+)"))
               ? std::stod(match[1].str())
               : -1;
}

class PausedRecording : public ::testing::Test {
protected:
    PausedRecording() { server.microphone().playTone(440, 0.3); }

    std::unique_ptr<ChildProcess> record() {
        return std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{{"record", folder().string(), "--sin-procesado"}, {}});
    }
    // Records `seconds`, then pauses: answers what came up to the end of the part it finished.
    std::string recordThenPause(ChildProcess& child, double seconds) {
        child.readOutputUntil([&](const std::string& out) { return lastSeconds(out) >= seconds; });
        child.write("pausa\n");
        return child.readOutputUntil(
            [](const std::string& out) { return !linePausedAfter(out).empty(); });
    }
    std::filesystem::path folder() const { return dir.path() / "reunion"; }

    TempDir dir;
    SoundServer server;
};

// The microphone plays 440 Hz, 1000 Hz while paused, then silence, and a 660 Hz tone rising from
// nothing 50 ms after `sigue`: the merged file holds the first and the last and nothing of the
// pause, and the rising tone is there from its very start.
TEST_F(PausedRecording, LeavesOutThePauseAndRecordsAtOnceAfterIt) {
    auto child = record();
    auto output = recordThenPause(*child, 1.5);
    // The pause is in force once the note is out: what the microphone hears from now on is
    // the pause's.
    ASSERT_NE(output.find("Pausó la grabación"), std::string::npos) << output;
    server.microphone().playTone(1000, 0.3);
    output = child->readFor(1000ms);
    server.microphone().play([](std::size_t) { return 0.0f; });
    output = child->readFor(300ms);
    const auto paused = output.substr(output.find(linePausedAfter(output)));
    EXPECT_EQ(paused.find("\"type\":\"level\""), std::string::npos) << "no level while paused";

    const auto resumedAt = std::chrono::steady_clock::now();
    child->write("sigue\n");
    std::this_thread::sleep_until(resumedAt + 50ms);
    auto start = std::make_shared<std::optional<std::size_t>>();
    server.microphone().play([start](std::size_t i) {
        if (!*start) *start = i;
        const double t = static_cast<double>(i - **start) / 48000.0;
        return static_cast<float>(0.5 * std::min(1.0, t / 0.5) * std::sin(2 * M_PI * 660 * t));
    });
    const double before = lastSeconds(output);
    child->readOutputUntil([&](const std::string& out) { return lastSeconds(out) >= before + 1.5; });
    output = stopAsAHost(*child);

    const auto files = toldParts(output);
    ASSERT_EQ(files.size(), 2u) << output;
    EXPECT_NE(output.find("Siguió grabando"), std::string::npos);
    const auto resumed = std::make_optional(decodeWithFfmpeg(files[1]));
    // The part after the pause starts before the rising tone, with its first milliseconds.
    const auto onset = onsetOf(*resumed, 0.01f);
    ASSERT_LT(onset + 320, resumed->size());
    const double head = fitTone(resumed->data() + onset, 320, 660, rate).amplitude;
    std::printf("resumed part: %.1f ms before the tone, which starts at %.3f\n",
                static_cast<double>(onset) / rate * 1000, head);
    EXPECT_GT(onset, 0u);
    EXPECT_LT(head, 0.05) << "the tone's start is missing";

    // Merged: one file of the recorded time, with nothing of the pause's 1000 Hz in it.
    const auto merged = dir.path() / "reunion.m4a";
    ChildProcess merging(VEXA_MEETING_BINARY, {{"merge", folder().string(), merged.string()}, {}});
    const auto mergeOutput = merging.readOutput();
    ASSERT_EQ(merging.wait().code, 0) << mergeOutput;
    EXPECT_NEAR(lastSeconds(mergeOutput), lastSeconds(output), 0.02) << mergeOutput;
    const auto audio = std::make_optional(decodeWithFfmpeg(merged));
    ASSERT_GT(audio->size(), 16000u);
    // In 20 ms windows: the pause's tone at a third of its level would be a window of it; the
    // steps where the parts meet spread less than that over every frequency.
    double loudestPause = 0;
    for (std::size_t at = 0; at + 320 <= audio->size(); at += 160) {
        loudestPause = std::max(loudestPause, fitTone(audio->data() + at, 320, 1000, rate).amplitude);
    }
    EXPECT_LT(loudestPause, 0.1);
    const auto resumedFrom = audio->size() - resumed->size();
    EXPECT_GT(fitTone(audio->data() + 8000, 8000, 440, rate).amplitude, 0.25);
    EXPECT_GT(fitTone(audio->data() + resumedFrom + onset + 8000, 8000, 660, rate).amplitude, 0.4);
}

// A kill while paused costs nothing that was recorded: the part finished at the pause holds it
// all, as a regular file, and the next recording has nothing to close.
TEST_F(PausedRecording, AKillWhilePausedLosesNothingRecorded) {
    auto child = record();
    const auto output = recordThenPause(*child, 1.5);
    const double recorded = lastSeconds(output);
    child->readFor(500ms);
    child->signal(SIGKILL);
    EXPECT_FALSE(child->wait().exited);

    const auto files = toldParts(output);
    ASSERT_EQ(files.size(), 1u) << output;
    EXPECT_FALSE(media::holdsFragments(files[0]));
    const auto audio = std::make_optional(decodeWithFfmpeg(files[0]));
    const double kept = static_cast<double>(audio->size()) / rate;
    // ffmpeg's decoding may keep the encoder's priming (1024 frames) as a lead-in.
    const double told = secondsOf(linePausedAfter(output));
    EXPECT_GE(kept, told - 0.01);
    EXPECT_LE(kept, told + 0.07);
    EXPECT_GE(told, recorded);

    auto next = record();
    const auto nextOutput = next->readUntilContains("\"type\":\"ready\"");
    EXPECT_EQ(nextOutput.find("Cerró la parte"), std::string::npos) << nextOutput;
    stopAsAHost(*next);
}

// `stop` while paused stops as ever, with the recorded seconds only, and so does the end of
// input; `sigue` with no pause and a second `pausa` say nothing.
TEST_F(PausedRecording, AStopWhilePausedStopsWithTheRecordedSeconds) {
    for (const bool endOfInput : {false, true}) {
        SCOPED_TRACE(endOfInput ? "end of input" : "stop");
        std::filesystem::remove_all(folder());
        auto child = record();
        child->readUntilContains("\"type\":\"ready\"");
        child->write(" sigue\t\n");
        const auto output = recordThenPause(*child, 1.0);
        child->write("pausa\n");
        child->readFor(1000ms);
        std::string rest;
        if (endOfInput) {
            child->closeInput();
            rest = child->readOutput();
            EXPECT_EQ(child->wait().code, 0);
        } else {
            rest = stopAsAHost(*child);
        }
        const auto& all = rest;  // all that was read
        const auto told = [&all](const std::string& code) {
            std::size_t count = 0;
            for (const auto& line : saying(all)) {
                count += line.find("\"code\":\"" + code + "\"") != std::string::npos;
            }
            return count;
        };
        EXPECT_EQ(told("pausa"), 1u) << all;
        EXPECT_EQ(told("sigue"), 0u) << all;
        const auto stopped = linesOf(all).back();
        ASSERT_EQ(typeOf(stopped), "stopped") << all;
        EXPECT_NEAR(secondsOf(stopped), secondsOf(linePausedAfter(all)), 0.011) << all;
    }
}

}  // namespace
}  // namespace vexa::meeting
