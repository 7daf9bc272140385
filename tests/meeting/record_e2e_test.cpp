// Real recordings: vexa-meeting against a private sound server, as a host runs it, and what it
// wrote checked with independent tools.
#include <gtest/gtest.h>

#include <set>

#include "capture/capture_engine.h"
#include "media/audio_file_info.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

// Frames of a part file, as its reader gives them.
std::int64_t framesIn(const std::filesystem::path& part) {
    const auto info = media::readAudioFileInfo(part);
    EXPECT_TRUE(info) << part << ": " << info.error().description;
    return info ? info->frames : 0;
}

class Recording : public ::testing::Test {
protected:
    Recording() : Recording(true) {}
    // A microphone paused from the start: pausing one that already plays may come too late, once
    // the feeder has written a block or two into the server's pipe.
    explicit Recording(bool microphonePlays) {
        if (microphonePlays) server.microphone().playTone(440, 0.3);
    }

    std::unique_ptr<ChildProcess> record(std::vector<std::string> extra = {},
                                         ChildProcess::Options::Environment env = {}) {
        std::vector<std::string> arguments{"record", folder().string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(VEXA_MEETING_BINARY,
                                              ChildProcess::Options{arguments, env});
    }
    std::filesystem::path folder() const { return dir.path() / "reunion"; }

    static std::string stop(ChildProcess& child) { return stopAsAHost(child); }

    TempDir dir;
    SoundServer server;
};

class RecordingModes : public Recording, public ::testing::WithParamInterface<bool> {};

TEST_P(RecordingModes, WritesTheMicrophoneIntoRotatingPartsAndReportsIt) {
    const bool voiceProcessing = GetParam();
    // Voice processing takes a steady tone away as noise.
    if (voiceProcessing) server.microphone().playSyllables(440, 0.3);
    auto child = record(voiceProcessing ? std::vector<std::string>{}
                                        : std::vector<std::string>{"--sin-procesado"},
                        {{"VEXA_PART_SECONDS", "1"}});
    child->readUntilContains("\"seconds\":3.");
    const auto output = stop(*child);
    const auto lines = linesOf(output);

    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0],
              std::string("{\"type\":\"note\",\"text\":\"Empezó a grabar: Micrófono de "
                          "prueba, ") +
                  // Voice processing works at the rate the recording keeps.
                  (voiceProcessing ? "con procesado de voz (16000 Hz" : "sin procesado (48000 Hz") +
                  ", 1 canales)\",\"code\":\"grabando\"}");
    // The computer's sound starts on the main thread while the first audio reaches the writer:
    // either may be told first.
    const auto others = saying(output);
    ASSERT_EQ(others.size(), 4u) << output;
    EXPECT_EQ((std::set<std::string>{others[1], others[2]}),
              (std::set<std::string>{"{\"type\":\"note\",\"text\":\"Graba también el sonido del "
                                     "computador (Altavoces de prueba)\",\"code\":"
                                     "\"graba-computador\"}",
                                     "{\"type\":\"ready\"}"}));
    EXPECT_EQ(typeOf(others[3]), "stopped");

    const auto written = parts(folder());
    ASSERT_GE(written.size(), 3u);
    std::int64_t total = 0;
    for (const auto& part : written) {
        auto stream = probeAudioStream(part.url);
        EXPECT_EQ(stream["codec_name"], "aac");
        EXPECT_EQ(stream["sample_rate"], "16000");
        EXPECT_EQ(stream["channels"], "1");
        total += framesIn(part.url);
    }
    EXPECT_NEAR(static_cast<double>(total), lastSeconds(output) * 16000, 1024);
    // Each part was told once finished, and the stop names them all.
    std::vector<std::string> files;
    for (const auto& part : written) files.push_back(part.url.string());
    EXPECT_EQ(toldParts(output), files);
    std::string listed;
    for (const auto& file : files) listed += (listed.empty() ? "\"" : ",\"") + file + "\"";
    EXPECT_NE(others[3].find(",\"files\":[" + listed + "]}"), std::string::npos) << others[3];
    // The host then merges the parts: by copy, gaplessly, into the recorded length.
    const auto mergedFile = dir.path() / "reunion.m4a";
    ChildProcess merging(VEXA_MEETING_BINARY,
                         {{"merge", folder().string(), mergedFile.string()}, {}});
    const auto mergeOutput = merging.readOutput();
    EXPECT_EQ(merging.readError(), "");
    EXPECT_EQ(merging.wait().code, 0);
    ASSERT_EQ(typeOf(mergeOutput), "merged") << mergeOutput;
    EXPECT_NEAR(lastSeconds(mergeOutput), lastSeconds(output), 0.011);
    EXPECT_NE(mergeOutput.find(",\"parts\":" + std::to_string(written.size()) + "}\n"),
              std::string::npos);

    const auto decoded = decodeWithFfmpeg(written[1].url);
    ASSERT_GE(decoded.size(), 12000u);
    const auto fit = fitTone(decoded.data() + 2000, 8000, 440, 16000);
    if (voiceProcessing) {
        // Processed, but still there: the syllables fill half of any half second (0.15 raw).
        EXPECT_GT(fit.amplitude, 0.05);
    } else {
        EXPECT_NEAR(fit.amplitude, 0.3, 0.03);
        EXPECT_GT(fit.toneToResidualDb(), 20);
    }
}

// The path of a sandbox too.
VEXA_SOUND_CASES(
    "WithAndWithoutVoiceProcessing/RecordingModes.WritesTheMicrophoneIntoRotatingPartsAndReportsIt/"
    "*",
    alsoPipewirePulse);

INSTANTIATE_TEST_SUITE_P(WithAndWithoutVoiceProcessing, RecordingModes, ::testing::Bool());

// Our own folder names: any server would do.
VEXA_SOUND_CASES("Recording.RecordsAndMergesIntoFoldersWithColonsSpacesDashesAndAccents",
                 pulseaudioOnly);

// Folder names are names, relative to where the host started us: never a protocol ("name:"),
// never an option.
TEST_F(Recording, RecordsAndMergesIntoFoldersWithColonsSpacesDashesAndAccents) {
    for (const std::string name : {"reunion-10:30", "file:reunion", "-reunion", "reunión de hoy"}) {
        SCOPED_TRACE(name);
        ChildProcess child(VEXA_MEETING_BINARY, {{"record", name, "--sin-procesado"}, {}},
                           dir.path().string());
        child.readUntilContains("\"seconds\":1.");
        const auto output = stop(child);
        const auto written = parts(dir.path() / name);
        ASSERT_EQ(written.size(), 1u) << output;
        // "seconds" has two decimals: within half of the last one.
        EXPECT_NEAR(static_cast<double>(framesIn(written[0].url)), lastSeconds(output) * 16000, 80);

        ChildProcess merging(VEXA_MEETING_BINARY, {{"merge", name, name + "/todo.m4a"}, {}},
                             dir.path().string());
        const auto merged = merging.readOutput();
        EXPECT_EQ(merging.wait().code, 0) << merged;
        EXPECT_EQ(typeOf(merged), "merged") << merged;
        EXPECT_NEAR(lastSeconds(merged), lastSeconds(output), 0.011);
    }
}

// Nothing but the merge's export diagnostics belongs on standard error: libpulse told to log all
// it does (PULSE_LOG), or speexdsp warning of a canceller it reset, writes elsewhere.
TEST_F(Recording, ARecordingWritesNothingToStandardError) {
    auto child = record({}, {{"PULSE_LOG", "4"}});
    child->readUntilContains("\"type\":\"ready\"");
    stop(*child);
    EXPECT_EQ(child->readError(), "");
}

TEST_F(Recording, ASuspendedSourceIsRebuiltAndRecordingGoesOnInAnotherPart) {
    auto child = record({"--sin-procesado"});
    child->readUntilContains("\"type\":\"ready\"");
    server.holdMicrophone(true);
    child->readUntilContains("No llega audio del micrófono", 15s);
    server.holdMicrophone(false);
    child->readUntilContains("Sigue grabando en otra parte", 15s);
    stop(*child);
    EXPECT_GE(parts(folder()).size(), 2u);
}

// The path of a sandbox too.
VEXA_SOUND_CASES("Recording.ANewDefaultSourceIsNamedAndRecordedInTheNextPart", alsoPipewirePulse);

TEST_F(Recording, ANewDefaultSourceIsNamedAndRecordedInTheNextPart) {
    server.addMicrophone("otro", "Otro micrófono").playTone(1000, 0.3);
    auto child = record({"--sin-procesado"});
    child->readUntilContains("\"type\":\"ready\"");
    server.setDefaultSource("otro");
    child->readUntilContains("Cambió el micrófono: Otro micrófono", 10s);
    child->readUntilContains("Sigue grabando en otra parte", 10s);
    waitForMoreAudio(*child);
    stop(*child);

    const auto written = parts(folder());
    ASSERT_GE(written.size(), 2u);
    const auto decoded = decodeWithFfmpeg(written.back().url);
    ASSERT_GE(decoded.size(), 8000u);
    EXPECT_NEAR(fitTone(decoded.data() + 2000, 4000, 1000, 16000).amplitude, 0.3, 0.05);
}

TEST_F(Recording, SurvivesTheServerDyingAndComingBack) {
    auto child = record({"--sin-procesado"});
    child->readUntilContains("\"type\":\"ready\"");
    server.kill();
    readUntilTheServerIsMissed(*child, 10s);
    server.restart();
    child->readUntilContains("Sigue grabando en otra parte", 15s);
    const auto output = stop(*child);
    EXPECT_EQ(output.find("\"type\":\"error\""), std::string::npos) << output;
}

// 110 blocks of 10 ms: 1.1 s, which ends 76 ms into the engine's thirteenth buffer.
constexpr std::size_t producedSamples = 110 * 480;

// Plays exactly `samples` on the microphone, from silence, and waits until the server has handed
// them all out: a capture of the test's own, the witness, has them.
void playAndWitness(SoundServer& server, std::size_t samples) {
    auto witness = capture::makeCaptureEngine("vexa-test-witness");
    Collector<std::size_t> witnessed;
    witness->installTap(480, [&](const audio::AudioBuffer& buffer) {
        witnessed.add(buffer.frames);
    });
    ASSERT_EQ(witness->start(), std::nullopt);
    const auto witnessedFrames = [&] {
        std::size_t frames = 0;
        for (const auto size : witnessed.items()) frames += size;
        return frames;
    };
    server.microphone().playExactly([](std::size_t i) { return 0.3f * std::sin(0.05f * i); },
                                    samples);
    ASSERT_TRUE(eventually([&] { return witnessedFrames() >= samples; }));
    witness->stop();
}

// A microphone that produces an exact number of samples, or none, exists on PulseAudio only.
VEXA_SOUND_CASES("RecordingEnd.*", pulseaudioOnly);
VEXA_SOUND_CASES("SilentMicrophoneRecording.*", pulseaudioOnly);

// A recording on a server of its own, whose microphone is silent until the recording runs, so
// nothing produced before it is counted; then the microphone produces exactly `producedSamples`,
// ending between two of the engine's buffers, and the server hands them all out.
struct ExactRecording {
    explicit ExactRecording(const std::vector<std::string>& mode)
        : child(VEXA_MEETING_BINARY, {arguments(mode), {}}) {
        child.readUntilContains("Empezó a grabar");
        playAndWitness(server, producedSamples);
    }
    std::vector<std::string> arguments(const std::vector<std::string>& mode) const {
        std::vector<std::string> all{"record", folder().string()};
        all.insert(all.end(), mode.begin(), mode.end());
        return all;
    }
    std::filesystem::path folder() const { return dir.path() / "reunion"; }
    // Ends the recording with a stop line and answers all it wrote, `before` first.
    std::string stop(const std::string& before = {}) {
        child.write("stop\n");
        const auto output = before + child.readOutput();
        EXPECT_EQ(child.wait().code, 0) << output;
        return output;
    }

    SoundServer server;
    TempDir dir;
    ChildProcess child;
};

const std::vector<std::string> recordingModes[] = {{"--sin-procesado"}, {}};
std::string modeName(const std::vector<std::string>& mode) {
    return mode.empty() ? "voice-processed" : "as it comes";
}

TEST(RecordingEnd, AStopRecordsEverySampleTheMicrophoneProduced) {
    if (onPipeWire()) GTEST_SKIP() << noExactMicrophoneOnPipeWire;
    for (const auto& mode : recordingModes) {
        SCOPED_TRACE(modeName(mode));
        ExactRecording recording(mode);
        const auto output = recording.stop();
        ASSERT_EQ(typeOf(linesOf(output).back()), "stopped") << output;
        // `seconds` has two decimals; before, the stop lost up to a whole buffer (85 ms).
        EXPECT_NEAR(lastSeconds(output), producedSamples / 48000.0, 0.0051) << output;
        const auto written = parts(recording.folder());
        ASSERT_EQ(written.size(), 1u);
        EXPECT_NEAR(static_cast<double>(framesIn(written[0].url)), producedSamples / 3.0, 16);
    }
}

// The microphone unplugged once the server has handed out all it produced: the part keeps every
// sample, the frames the voice processor still held among them. (PulseAudio hands over what its
// source posted at once; PipeWire keeps back up to a fragment, 80-85 ms, which may go with the
// device.)
TEST(RecordingEnd, AnUnpluggedMicrophoneLeavesEverySampleItHandedOverInThePart) {
    if (onPipeWire()) GTEST_SKIP() << noExactMicrophoneOnPipeWire;
    for (const auto& mode : recordingModes) {
        SCOPED_TRACE(modeName(mode));
        ExactRecording recording(mode);
        recording.server.removeMicrophone("microfono");
        const auto output =
            recording.stop(recording.child.readUntilContains("Cambió el micrófono"));
        const auto written = parts(recording.folder());
        ASSERT_GE(written.size(), 1u) << output;
        EXPECT_NEAR(static_cast<double>(framesIn(written[0].url)), producedSamples / 3.0, 16)
            << output;
    }
}

class SilentMicrophoneRecording : public Recording {
protected:
    SilentMicrophoneRecording() : Recording(false) {}
};

TEST_F(SilentMicrophoneRecording, AMicrophoneThatNeverDeliversEndsTheRecordingAfterTenSeconds) {
    if (onPipeWire()) GTEST_SKIP() << noExactMicrophoneOnPipeWire;
    auto child = record({"--sin-procesado"});
    const auto output = child->readOutput(30s);
    const auto lines = linesOf(output);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "{\"type\":\"error\",\"message\":\"No llegó audio del micrófono en 10 s (No llega "
              "audio del micrófono)\",\"code\":\"microfono-mudo\"}");
    EXPECT_EQ(child->wait().code, 1);
}

}  // namespace
}  // namespace vexa::meeting
