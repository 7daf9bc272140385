// The microphone the user chose, recorded by vexa-meeting and vexa-mic against a private server
// whose default microphone hears 440 Hz and the chosen one 660 Hz: recorded while it is there,
// the default meanwhile, and the chosen one again once it is back, each switch in a part of its
// own with a note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "media/audio_file_info.h"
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

// Samples per second of the decoded audio, a double so that the limits below are worked out in
// floating point: 2 * rate is 32000 samples, two seconds.
constexpr double rate = 16000;
// Serves both as what the sound server calls the microphone and as the choice given to
// vexa-meeting, so the match in the first test is by description and not by the server's name for
// it.
constexpr const char* chosenDescription = "Otro micrófono";

class ChosenMicrophone : public ::testing::Test {
protected:
    // Both tones play before any recorder starts, so whichever microphone it opens can be told by
    // its pitch.
    ChosenMicrophone() {
        server.microphone().playTone(440, 0.3);
        server.addMicrophone("otro", chosenDescription).playTone(660, 0.3);
    }

    std::unique_ptr<ChildProcess> record(const std::string& choice) {
        return std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{
                {"record", folder().string(), "--sin-procesado", "--microfono=" + choice}, {}});
    }
    // Passed to the recorder and read back from here, so a test must let the child finish before
    // it judges the parts.
    std::filesystem::path folder() const { return dir.path() / "reunion"; }

    // Which of the two tones part `number` holds, from its middle second.
    std::string toneOf(std::int64_t number) const {
        // A part under 32000 samples is not judged. Otherwise the window is the 8000 samples
        // around the middle, half a second: of 40000 samples, 16000 to 23999, well away from the
        // ends, where a switch may have cut the sound.
        const auto decoded = decodeWithFfmpeg(folder() / partFileName(number));
        if (decoded.size() < 2 * rate) return "too short";
        const auto* middle = decoded.data() + decoded.size() / 2 - 4000;
        const double low = fitTone(middle, 8000, 440, rate).amplitude;
        const double high = fitTone(middle, 8000, 660, rate).amplitude;
        // The tones are played at 0.3, so the wanted one may lose two thirds of its level while
        // the other must stay under a tenth of it. A part that mixes both microphones, or holds
        // silence, is "neither".
        if (high > 0.1 && low < 0.03) return "chosen";
        if (low > 0.1 && high < 0.03) return "default";
        return "neither";
    }

    // Waits on the seconds the recorder reports, not on the test's own clock, so a slow machine
    // only makes it wait longer. With 3.2 last reported and 2.5 asked for, it returns once 5.7 is
    // reported; with nothing reported it counts from 0, as counting from -1 would end the wait a
    // second early.
    static std::string afterMoreSeconds(ChildProcess& child, double seconds) {
        const double from = std::max(0.0, lastSeconds(child.readLines(0)));  // -1: none yet
        return child.readOutputUntil(
            [&](const std::string& out) { return lastSeconds(out) >= from + seconds; });
    }

    // Members are destroyed in reverse order: the server goes first, the folder last.
    TempDir dir;
    SoundServer server;
};

TEST_F(ChosenMicrophone, IsRecordedTheDefaultMeanwhileAndAgainWhenItIsBack) {
    auto child = record(chosenDescription);
    child->readUntilContains("Empezó a grabar: Otro micrófono, sin procesado");
    // Each stretch lasts 2.5 s because toneOf gives up on parts under two seconds.
    afterMoreSeconds(*child, 2.5);

    server.removeMicrophone("otro");
    // The switch must be announced before the next seconds are counted, or they would partly
    // belong to the part before it.
    child->readUntilContains("Cambió el micrófono: Micrófono de prueba");
    afterMoreSeconds(*child, 2.5);

    // Plugged in again: a new source of the same description.
    server.addMicrophone("otro-de-nuevo", chosenDescription).playTone(660, 0.3);
    // The opening line says "Empezó a grabar", so this text cannot be met by output from the start
    // of the recording.
    child->readUntilContains("Cambió el micrófono: Otro micrófono");
    afterMoreSeconds(*child, 2.5);
    child->write("stop\n");
    const auto output = child->readOutput();
    EXPECT_EQ(child->wait().code, 0) << output;

    const auto written = parts(folder());
    // Stops here on a wrong count, since toneOf goes on to open parts 1 to 3 by number.
    ASSERT_EQ(written.size(), 3u) << output;
    EXPECT_EQ(toneOf(1), "chosen");
    EXPECT_EQ(toneOf(2), "default");
    EXPECT_EQ(toneOf(3), "chosen");
}

TEST_F(ChosenMicrophone, ANameThatMatchesNothingRecordsTheDefaultWithANote) {
    auto child = record("ninguno");
    const auto started = child->readUntilContains(
        "No encuentra el micrófono elegido (ninguno): graba el predeterminado hasta que aparezca");
    // What was read up to the note must also hold the start on the default microphone: the missing
    // choice does not hold the recording back.
    EXPECT_NE(started.find("Empezó a grabar: Micrófono de prueba"), std::string::npos) << started;
    afterMoreSeconds(*child, 2.5);
    child->write("stop\n");
    child->readOutput();
    EXPECT_EQ(child->wait().code, 0);
    EXPECT_EQ(toneOf(1), "default");
}

// vexa-mic streams the microphone chosen by its server name, or by PULSE_SOURCE.
TEST_F(ChosenMicrophone, IsWhatVexaMicStreams) {
    // The fixture's "otro" also plays 660 Hz, so the tone alone rules out only the default
    // microphone; the name on the error output tells these two apart.
    server.addMicrophone("silabas", "Micrófono de sílabas").playSyllables(660, 0.3);
    for (const auto& options :
         {ChildProcess::Options{{"--microfono=silabas"}, {}},
          ChildProcess::Options{{}, {{"PULSE_SOURCE", "silabas"}}}}) {
        ChildProcess mic(VEXA_MIC_BINARY, options);
        ASSERT_EQ(mic.readErrorLine(10s), "microfono Micrófono de sílabas");
        // "ready" comes after the name, and "start" is sent only once it has been read.
        ASSERT_EQ(mic.readErrorLine(10s), "ready");
        mic.write("start 1\n");
        const auto bytes = mic.readOutputUntil(
            [](const std::string& out) { return out.size() >= 3 * rate; });  // 1.5 s
        std::vector<float> audio;
        // Each packet is 8 bytes of header, whose first 4 give the payload's length in bytes, then
        // 16-bit samples. A length of 640 means 320 samples and moves the offset on by 648.
        for (std::size_t offset = 0; offset + 8 <= bytes.size();) {
            std::uint32_t length = 0;
            std::memcpy(&length, bytes.data() + offset, 4);
            // Reading stops at a byte count, not at a packet's end, so the last packet may be cut
            // short; it is dropped.
            if (offset + 8 + length > bytes.size()) break;
            for (std::size_t i = 0; i < length / 2; ++i) {
                std::int16_t sample = 0;
                std::memcpy(&sample, bytes.data() + offset + 8 + 2 * i, 2);
                audio.push_back(sample / 32768.0f);
            }
            offset += 8 + length;
        }
        ASSERT_GT(audio.size(), 8000u);
        // Only the last half second is judged, which the check above guarantees is there.
        const auto* last = audio.data() + audio.size() - 8000;
        EXPECT_GT(fitTone(last, 8000, 660, rate).amplitude, 0.05);
        EXPECT_LT(fitTone(last, 8000, 440, rate).amplitude, 0.02);
        mic.closeInput();
        EXPECT_EQ(mic.wait().code, 0);
    }
}

// Before, a choice that matched nothing streamed the default without a word.
TEST_F(ChosenMicrophone, VexaMicSaysWhenTheChosenOneIsMissing) {
    ChildProcess mic(VEXA_MIC_BINARY, {{"--microfono=no-esta"}, {}});
    EXPECT_EQ(mic.readErrorLine(10s), "microfono Micrófono de prueba");
    // Error lines are read one by one, so the order is tested as well: the microphone in use, the
    // warning, then "ready".
    EXPECT_EQ(mic.readErrorLine(10s),
              "aviso no encuentra el micrófono elegido (no-esta): transmite el predeterminado "
              "hasta que aparezca");
    EXPECT_EQ(mic.readErrorLine(10s), "ready");
    mic.closeInput();
    EXPECT_EQ(mic.wait().code, 0);
}

}  // namespace
}  // namespace vexa::meeting
