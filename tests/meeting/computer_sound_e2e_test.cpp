// What the computer plays, recorded by vexa-meeting against a private sound server.
#include <gtest/gtest.h>

#include <cstdio>

#include "meeting/computer/computer_sound.h"
#include "meeting/parts/part_names.h"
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

// Left open after the bracket, so a test can add an output's name or look for a capture of
// whatever output.
const std::string capturing = "Graba también el sonido del computador (";

// The microphone hears a 440 Hz tone; the test decides what the computer plays.
class OutputsRecording : public ::testing::Test {
protected:
    OutputsRecording() { server.microphone().playTone(440, 0.3); }

    // Returns once the program has said it is ready. Voice processing is turned off so that the
    // microphone's tone can be compared with the 0.3 at which it is played.
    std::unique_ptr<ChildProcess> record(ChildProcess::Options::Environment env = {}) {
        auto child = std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{{"record", folder().string(), "--sin-procesado"}, env});
        child->readUntilContains("\"type\":\"ready\"");
        return child;
    }
    std::filesystem::path folder() const { return dir.path() / "reunion"; }

    std::string stop(ChildProcess& child) {
        child.write("stop\n");
        // Read before waiting for the exit: a child blocked on a full pipe would never end.
        const auto output = child.readOutput();
        EXPECT_EQ(child.wait().code, 0);
        EXPECT_EQ(output.find("\"type\":\"error\""), std::string::npos) << output;
        return output;
    }

    // Records until `text` is noted and two seconds more, then stops: the last half second of
    // the last part, clear of its last packet.
    std::vector<float> lastHalfSecondAfter(const std::string& text,
                                           ChildProcess::Options::Environment env = {}) {
        auto child = record(std::move(env));
        child->readUntilContains(text, 10s);
        waitForMoreAudio(*child);
        waitForMoreAudio(*child);
        stop(*child);
        const auto audio = lastPart();
        EXPECT_GT(audio.size(), 9600u);
        if (audio.size() <= 9600) return std::vector<float>(8000, 0.0f);
        const auto end = audio.end() - 1600;
        return {end - 8000, end};
    }

    std::vector<float> lastPart() {
        const auto written = parts(folder());
        // With no part written, back() would be undefined; the empty result makes the callers'
        // size assertion fail instead.
        return written.empty() ? std::vector<float>{} : decodeWithFfmpeg(written.back().url);
    }

    TempDir dir;
    SoundServer server;
};

class ComputerSoundRecording : public OutputsRecording {
protected:
    // Another program playing a steady 1 kHz tone on the speakers.
    ComputerSoundRecording() { server.playTone("altavoces", 1000); }
};

// The path of a sandbox too.
VEXA_SOUND_CASES("ComputerSoundRecording.MixesWhatTheComputerPlaysWithTheMicrophone",
                 alsoPipewirePulse);

TEST_F(ComputerSoundRecording, MixesWhatTheComputerPlaysWithTheMicrophone) {
    auto child = record();
    waitForMoreAudio(*child);
    waitForMoreAudio(*child);
    const auto output = stop(*child);
    EXPECT_NE(output.find(capturing + "Altavoces de prueba)"), std::string::npos) << output;

    const auto audio = lastPart();
    // More than 24000 samples, 1.5 s at 16 kHz, leave at least 12000 after the middle, enough for
    // the 8000 that fitTone reads.
    ASSERT_GT(audio.size(), 24000u);
    const auto* middle = audio.data() + audio.size() / 2;
    // Half a second holds 220 whole cycles of 440 Hz and 500 of 1000 Hz, so neither tone leaks
    // into the fit of the other.
    EXPECT_NEAR(fitTone(middle, 8000, 440, 16000).amplitude, 0.3, 0.05);
    EXPECT_GT(fitTone(middle, 8000, 1000, 16000).amplitude, 0.05);
}

TEST_F(ComputerSoundRecording, FollowsTheDefaultOutputAndGoesOnWithoutOne) {
    auto child = record();
    child->readUntilContains(capturing + "Altavoces de prueba)");
    server.setDefaultSink("auriculares");
    child->readUntilContains(capturing + "Auriculares de prueba)", 10s);

    server.stopPlayers();
    server.pactl("unload-module module-null-sink");
    child->readUntilContains("no hay salida de audio", 10s);
    server.pactl("load-module module-null-sink sink_name=nueva norewinds=1 "
                 "sink_properties=device.description=Nueva");
    child->readUntilContains(capturing + "Nueva)", 10s);
    const auto lines = withoutLevels(stop(*child));

    // Each change is told, and the new capture follows in the same pass.
    const auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.starts_with("{\"type\":\"note\",\"text\":\"" + text +
                                                        "\",\"code\":");
                            }) -
               lines.begin();
    };
    const auto changed = at("Cambió la salida de audio: Auriculares de prueba");
    EXPECT_EQ(at(capturing + "Auriculares de prueba)"), changed + 1);
    const auto gone = at("Cambió la salida de audio: ninguna");
    EXPECT_EQ(at("No graba el sonido del computador (no hay salida de audio): solo el micrófono"),
              gone + 1);
    EXPECT_LT(static_cast<std::size_t>(gone), lines.size());
}

TEST_F(ComputerSoundRecording, AnOutputMadeAnewUnderItsNameIsRecordedAgain) {
    const auto capturingSpeakers = capturing + "Altavoces de prueba)";
    const auto timesCapturing = [&](const std::string& output) {
        std::size_t count = 0;
        // Each search starts one character after the last match, so the loop moves on and ends at
        // npos.
        for (auto at = output.find(capturingSpeakers); at != std::string::npos;
             at = output.find(capturingSpeakers, at + 1)) {
            ++count;
        }
        return count;
    };
    auto child = record();
    child->readUntilContains(capturingSpeakers);
    // The new sink has the old name and description, so only a second capturing note shows that
    // the tap was rebuilt. The first came when the recording began.
    server.stopPlayers();
    server.remakeSink("altavoces");
    server.setDefaultSink("altavoces");
    server.playTone("altavoces", 1000);
    // Whatever the checks saw in between (another output for a moment, or none), the capture
    // ends up on the new speakers under the old name.
    child->readOutputUntil([&](const std::string& output) { return timesCapturing(output) >= 2; },
                           10s);
    const auto recreatedAt = lastSeconds(child->readLines(0));
    // Lets sound recorded after the rebuild fill the end of the part, which is where the tones are
    // looked for.
    waitForMoreAudio(*child);
    waitForMoreAudio(*child);
    stop(*child);

    const auto audio = lastPart();
    // The window starts 1600 + 8000 = 9600 samples before the end, so a shorter part would put it
    // before the data.
    ASSERT_GT(audio.size(), 9600u);
    const auto end = audio.size() - 1600;  // clear of the part's last packet
    const auto* lastHalfSecond = audio.data() + end - 8000;
    EXPECT_NEAR(fitTone(lastHalfSecond, 8000, 440, 16000).amplitude, 0.3, 0.05);
    EXPECT_GT(fitTone(lastHalfSecond, 8000, 1000, 16000).amplitude, 0.05)
        << "no computer sound after the output was made anew at " << recreatedAt << " s";
}

// A change of the output's volume or mute changes the sink, and on PipeWire before 0.3.77 its
// monitor as well: neither is another output, and the capture goes on untouched.
TEST_F(ComputerSoundRecording, AChangeOfTheOutputsVolumeIsNoChangeOfOutput) {
    auto child = record();
    child->readUntilContains(capturing + "Altavoces de prueba)");
    // The last two changes undo the mute and the lower volume, so the tone can be heard again in
    // the half second measured below.
    for (const std::string change : {"set-sink-volume altavoces 50%", "set-sink-mute altavoces 1",
                                     "set-sink-mute altavoces 0", "set-sink-volume altavoces 100%"}) {
        server.pactl(change);
    }
    waitForMoreAudio(*child);
    waitForMoreAudio(*child);
    const auto output = stop(*child);
    EXPECT_EQ(output.find("Cambió"), std::string::npos) << output;
    // The first and the last match are the same, so there was exactly one capture; the wait above
    // has already seen it.
    EXPECT_EQ(output.find(capturing), output.rfind(capturing)) << "captured anew:\n" << output;

    const auto audio = lastPart();
    ASSERT_GT(audio.size(), 24000u);
    const auto* lastHalfSecond = audio.data() + audio.size() - 1600 - 8000;
    EXPECT_GT(fitTone(lastHalfSecond, 8000, 1000, 16000).amplitude, 0.05);
}

TEST_F(ComputerSoundRecording, SoloComputadorRecordsTheComputerAlone) {
    auto child = record({{"VEXA_SOLO_COMPUTADOR", ""}});
    waitForMoreAudio(*child);
    waitForMoreAudio(*child);
    stop(*child);
    const auto audio = lastPart();
    ASSERT_GT(audio.size(), 24000u);
    const auto* middle = audio.data() + audio.size() / 2;
    // The microphone plays at 0.3 all the while, so less than 0.01 shows that it was left out of
    // the mix.
    EXPECT_LT(fitTone(middle, 8000, 440, 16000).amplitude, 0.01);
    EXPECT_GT(fitTone(middle, 8000, 1000, 16000).amplitude, 0.05);
}

// A call on the headset while the default output is the speakers.
TEST_F(OutputsRecording, AnOutputThatIsNotTheDefaultIsRecordedWhileItPlays) {
    server.playTone("auriculares", 1000);
    const auto lastHalfSecond = lastHalfSecondAfter(capturing + "Auriculares de prueba)");
    EXPECT_NEAR(fitTone(lastHalfSecond, 440, 16000).amplitude, 0.3, 0.05);
    EXPECT_GT(fitTone(lastHalfSecond, 1000, 16000).amplitude, 0.05);
}

TEST_F(OutputsRecording, TwoOutputsPlayingAreBothRecorded) {
    server.playTone("altavoces", 1000);
    server.playTone("auriculares", 700);
    const auto lastHalfSecond = lastHalfSecondAfter(
        capturing + "Altavoces de prueba, Auriculares de prueba)", {{"VEXA_SOLO_COMPUTADOR", ""}});
    EXPECT_NEAR(fitTone(lastHalfSecond, 1000, 16000).amplitude, 0.5, 0.1);
    EXPECT_NEAR(fitTone(lastHalfSecond, 700, 16000).amplitude, 0.5, 0.1);
}

// A headset plugged in mid-meeting: it becomes the default, and the call's stream moves to it.
// The tone goes on in the recording after a pause no longer than a check of the outputs, and
// comes out whole and at its own pitch, not at the pace learnt of the speakers' clock.
TEST_F(OutputsRecording, AStreamMovedToAnotherOutputStaysWholeAndAtItsPitch) {
    server.playTone("altavoces", 1000);
    auto child = record({{"VEXA_SOLO_COMPUTADOR", ""}});
    child->readUntilContains(capturing + "Altavoces de prueba)", 10s);
    waitForMoreAudio(*child);
    const auto movedAt = static_cast<std::size_t>(lastSeconds(child->readLines(0)) * 16000);
    server.setDefaultSink("auriculares");
    server.moveStreams("auriculares");
    child->readUntilContains(capturing + "Auriculares de prueba)", 10s);
    for (int second = 0; second < 4; ++second) waitForMoreAudio(*child);
    stop(*child);

    const auto audio = lastPart();
    constexpr std::size_t window = 800;  // 50 ms
    const std::size_t end = audio.size() > 1600 ? audio.size() - 1600 : 0;
    ASSERT_GT(movedAt, 8000u);
    EXPECT_GT(fitTone(audio.data() + movedAt - 8000, 8000, 1000, 16000).amplitude, 0.4)
        << "no tone before the move";
    std::size_t gap = 0, longestGap = 0, lastQuiet = movedAt;
    for (std::size_t at = movedAt; at + window <= end; at += window) {
        if (fitTone(audio.data() + at, window, 1000, 16000).amplitude < 0.25) {
            gap += window;
            lastQuiet = at + window;
        } else {
            gap = 0;
        }
        longestGap = std::max(longestGap, gap);
    }
    std::printf("the tone paused %.0f ms at the move\n", longestGap / 16.0);
    const auto limit = std::chrono::seconds(ComputerSound::checkInterval).count() + 1;
    EXPECT_LE(longestGap, static_cast<std::size_t>(limit * 16000))
        << "the tone paused " << longestGap / 16.0 << " ms";
    ASSERT_GE(end, lastQuiet + 3 * 16000) << "less than 3 s of sound after the move";
    for (std::size_t at = lastQuiet; at + 16000 <= end; at += 8000) {
        const auto* second = audio.data() + at;
        EXPECT_NEAR(fittestFrequency(second, 16000, 16000, 990, 1010, 0.1), 1000, 1)
            << "at " << at / 16000.0 << " s";
        EXPECT_NEAR(fitTone(second, 16000, 1000, 16000).amplitude, 0.5, 0.1);
    }
}

// A loopback carries the speakers' sound on to the headset: only the program's own stream counts,
// or the same sound would be recorded twice.
TEST_F(OutputsRecording, WhatAModuleCarriesOnIsNotAnotherProgramPlaying) {
    server.pactl("load-module module-loopback source=altavoces.monitor sink=auriculares "
                 "latency_msec=60");
    server.playTone("altavoces", 1000);
    auto child = record();
    child->readUntilContains(capturing + "Altavoces de prueba)", 10s);
    const auto checks = std::chrono::seconds(2 * ComputerSound::checkInterval).count();
    for (int second = 0; second < checks; ++second) waitForMoreAudio(*child);
    const auto output = stop(*child);
    EXPECT_EQ(output.find("Auriculares"), std::string::npos) << output;
}

}  // namespace
}  // namespace vexa::meeting
