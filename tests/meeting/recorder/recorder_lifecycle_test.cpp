/*
 * Takes a recorder from start to finish against the fixture's controllable microphone, devices,
 * files, clock and main queue, and compares the exact lines written for the host. Each test
 * prepares those doubles first, then makes or starts the recorder, delivers buffers by hand, and
 * checks the events, the exit status and how far the clock moved. The doubles belong to the
 * fixture and outlive a single recorder, so a test that loops over cases has to undo what the
 * previous case left behind.
 */
#include <cerrno>
#include <cmath>

#include "meeting/host/codes.h"
#include "meeting/host/json.h"
#include "meeting/recorder/recorder_fixture.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using capture::AudioDevice;
using vexa::testing::errorLine;
using vexa::testing::noteLine;

// Two kinds of absence read differently in the note: no input device at all gives "ninguno", while
// a device that has no name gives "sin nombre".
TEST_F(RecorderTest, StartNoteNamesTheDeviceTheModeAndTheFormat) {
    struct Case {
        std::optional<AudioDevice> input;
        bool voiceProcessing;
        audio::AudioFormat format;
        std::string note;
        // Scaled by the sample rate alone, so a buffer lasts about 85 ms in each format: 4096 ×
        // 44100 / 48000 = 3763.2, cut to 3763 even with two channels, and 4096 × 16000 / 48000
        // gives 1365.
        std::size_t tapFrames;  // as long as 4096 frames at 48 kHz
    };
    const Case cases[] = {
        {AudioDevice{"usb", "Micrófono USB"}, false, {48000, 1},
         "Empezó a grabar: Micrófono USB, sin procesado (48000 Hz, 1 canales)", 4096},
        {AudioDevice{"usb", "Micrófono USB"}, true, {48000, 1},
         "Empezó a grabar: Micrófono USB, con procesado de voz (48000 Hz, 1 canales)", 4096},
        {AudioDevice{"usb", "Micrófono USB"}, false, {44100, 2},
         "Empezó a grabar: Micrófono USB, sin procesado (44100 Hz, 2 canales)", 3763},
        {std::nullopt, false, {48000, 1}, "Empezó a grabar: ninguno, sin procesado (48000 Hz, 1 canales)",
         4096},
        {AudioDevice{"usb", std::nullopt}, false, {16000, 1},
         "Empezó a grabar: sin nombre, sin procesado (16000 Hz, 1 canales)", 1365},
    };
    for (const auto& c : cases) {
        devices.input = c.input;
        microphone.format = c.format;
        events.clear();
        auto recorder = make(c.voiceProcessing);
        recorder->start();
        // Comparing the whole list also proves that starting writes nothing besides the note.
        EXPECT_EQ(events.lines(), std::vector<std::string>{noteLine(codes::recording, c.note)});
        EXPECT_EQ(engine().voiceProcessing(), c.voiceProcessing);
        if (c.voiceProcessing) {
            EXPECT_EQ(engine().voiceUse(), audio::VoiceUse::recording);
        }
        EXPECT_EQ(engine().bufferFrames(), c.tapFrames) << c.note;
        EXPECT_TRUE(mainQueue.timerArmed());
        EXPECT_EQ(mainQueue.interval(), 1000ms);
    }
}

TEST_F(RecorderTest, StartRetriesEveryQuarterSecondUntilAnEngineRuns) {
    // One result is used up per attempt, and nullopt is a start that worked. Two failures
    // therefore cost two pauses of 250 ms, the 500 ms expected below, and neither failure is
    // reported.
    microphone.startResults = {PlatformError{"ocupado", 16}, PlatformError{"ocupado", 16},
                               std::nullopt};
    const auto before = clock.now();
    auto recorder = make();
    recorder->start();
    EXPECT_EQ(clock.now() - before, 500ms);
    EXPECT_EQ(events.lines().size(), 1u);  // only the start note
    EXPECT_TRUE(engine().started());
}

TEST_F(RecorderTest, StartGivesUpAfterThreeSecondsWithTheLastAttemptsText) {
    struct Case {
        std::function<void()> breakIt;
        std::string_view code;
        std::string message;
    };
    const Case cases[] = {
        {[&] {
             microphone.format = {0, 0};
         },
         codes::noMicrophone, "No se pudo grabar: todavía no hay micrófono"},
        {[&] {
             // The format is as empty as in the first case, so a known server problem has to win
             // over the plain missing microphone.
             microphone.format = {0, 0};
             microphone.serverProblem = PlatformError{"Access denied", 1, ErrorSource::pulse};
         },
         codes::serverRefuses, "No se pudo grabar: el servidor de sonido no da permiso, código 1"},
        {[&] {
             microphone.format = {0, 0};
             // Another source and another number than the case above, yet the same code for the
             // host; only the number in the text differs.
             microphone.serverProblem =
                 PlatformError{"Permission denied", EACCES, ErrorSource::pipeWire};
         },
         codes::serverRefuses, "No se pudo grabar: el servidor de sonido no da permiso, código 13"},
        {[&] {
             // Stays set through all the attempts, and is reached only because the loop makes its
             // recorder with voice processing on.
             microphone.voiceProcessingFailure = PlatformError{"sin eco", -50};
         },
         codes::cannotRecord,
         "No se pudo grabar: no se pudo activar el procesado de voz: sin eco, código -50"},
        {[&] {
             // Attempts fall at 0, 250, 500 and so on up to 3000 ms, 13 in all. The first 12 take
             // the refusal and the last one the timeout, so giving up one attempt early would
             // report the wrong text.
             microphone.startResults.assign(12, PlatformError{"Connection refused", 6});
             microphone.startResults.push_back(PlatformError{"Timeout", 7});
         },
         codes::cannotRecord, "No se pudo grabar: Timeout, código 7"},
    };
    for (const auto& c : cases) {
        // Puts back a microphone that works before the case breaks it in its own way; a server
        // problem left from an earlier case would otherwise decide this one's message.
        microphone.format = {16000, 1};
        microphone.serverProblem.reset();
        microphone.voiceProcessingFailure.reset();
        microphone.startResults.clear();
        events.clear();
        c.breakIt();
        const auto before = clock.now();
        auto recorder = make(true);
        EXPECT_EQ(exitStatusOf([&] { recorder->start(); }), 1);
        EXPECT_EQ(events.lines(), std::vector<std::string>{errorLine(c.code, c.message)});
        EXPECT_EQ(clock.now() - before, 3000ms);  // 12 pauses after the first attempt
    }
}

// Nothing will answer within three seconds that did not answer at once: the host hears it at
// once, with the same code whichever backend found no server.
TEST_F(RecorderTest, NoSoundServerFailsAtOnceWithOneCodeForEveryBackend) {
    // The number depends on the backend, so the source is needed to read it. The message keeps
    // each number while the code stays the same.
    const PlatformError noServer[] = {{"Connection refused", 6, ErrorSource::pulse},
                                      {"Connection refused", ECONNREFUSED, ErrorSource::pipeWire}};
    for (const auto& problem : noServer) {
        microphone.format = {0, 0};
        microphone.serverProblem = problem;
        events.clear();
        const auto before = clock.now();
        auto recorder = make(true);
        EXPECT_EQ(exitStatusOf([&] { recorder->start(); }), 1);
        EXPECT_EQ(events.lines(),
                  std::vector<std::string>{errorLine(
                      codes::noServer, "No se pudo grabar: no hay servidor de sonido, código " +
                                           std::to_string(problem.code))});
        EXPECT_EQ(clock.now() - before, 0ms);
    }
}

TEST_F(RecorderTest, FinishReportsWhatThisRecordingWroteOnce) {
    // Numbering goes on after the highest part already in the folder, without filling the gap at
    // 1, so this run opens 3 and 4 and must leave 2 out of its report.
    std::filesystem::create_directory(dir.path() / "parte-0002.m4a");  // an earlier recording
    auto recorder = started(0.5);
    // At 16000 Hz a part length of 0.5 s is 8000 frames, so the eighth buffer closes the first
    // part and the ninth goes to the next.
    for (int i = 0; i < 9; ++i) deliver(1000, 0.25f);  // 9000 frames: parts of 8000 and 1000
    events.clear();
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    // Here -1 means that no exit was requested: a second finish has no effect, and the list below
    // still holds a single stop line.
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), -1);
    // Each part is told as it is finished, then the run's files with the stop.
    const auto part3 = (dir.path() / "parte-0003.m4a").string();
    const auto part4 = (dir.path() / "parte-0004.m4a").string();
    // The first part reads 0.51 and not 0.50 because AAC packets hold 1024 frames: 8000 frames
    // need 8 packets, 8192 frames or 0.512 s. The other 808 frames make 0.05 s, and the total is
    // 9000 / 16000 = 0.5625 s.
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{
                  "{\"type\":\"part\",\"file\":" + json(part3) + ",\"seconds\":0.51}\n",
                  "{\"type\":\"part\",\"file\":" + json(part4) + ",\"seconds\":0.05}\n",
                  "{\"type\":\"stopped\",\"seconds\":0.56,\"parts\":2,\"files\":[" + json(part3) +
                      "," + json(part4) + "]}\n"}));
    EXPECT_EQ(microphone.stops(), 1);
    EXPECT_TRUE(microphone.engines().empty());
    EXPECT_FALSE(mainQueue.timerArmed());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "parte-0003.m4a"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "parte-0004.m4a"));

    mainQueue.tick();  // a tick after the finish does nothing
    EXPECT_EQ(events.lines().size(), 3u);
}

// Without any audio an empty recording is a normal stop with status 0, unlike the next test, where
// audio came and was lost. The fixture's started() has already dropped the start note.
TEST_F(RecorderTest, FinishBeforeAnyAudioReportsNothingWritten) {
    auto recorder = started();
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    EXPECT_EQ(events.lines(), std::vector<std::string>{"{\"type\":\"stopped\",\"seconds\":0.00,"
                                                       "\"parts\":0,\"files\":[]}\n"});
}

// Audio came and no file took any of it: before, this was `stopped` with 0 seconds and status 0.
TEST_F(RecorderTest, FinishAfterAudioThatNoFileTookIsAnError) {
    auto recorder = started();
    // Far more failures than the 20 buffers below, so creating a file keeps failing until the
    // finish.
    files.createFailures.assign(100, PlatformError{"no se deja", EIO, ErrorSource::system});
    for (int i = 0; i < 20; ++i) deliver(1000, 0.25f);
    events.clear();
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 1);
    // The wording comes from the system error number, EIO, and not from the text "no se deja"
    // carried by the failure.
    EXPECT_EQ(events.lines(), std::vector<std::string>{errorLine(
                                  codes::nothingSaved,
                                  "No pudo guardar nada de la grabación (error de entrada o "
                                  "salida del disco, código 5)")});
}

}  // namespace
}  // namespace vexa::meeting

namespace vexa::meeting {
namespace {

TEST_F(RecorderTest, TheComputersSoundStartsWithTheRecordingFollowsEachTickAndStopsWithIt) {
    // Has to be set before make(), which builds the recorder from the fixture's settings.
    withComputerSound = true;
    auto recorder = make();
    recorder->start();
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{
                  vexa::testing::noteLine(codes::recording,
                                          "Empezó a grabar: Micrófono de prueba, sin procesado "
                                          "(16000 Hz, 1 canales)"),
                  vexa::testing::noteLine(
                      codes::computerRecorded,
                      "Graba también el sonido del computador (Altavoces de prueba)")}));
    // Every tick lets it check itself: a new output is followed within the tick.
    devices.output = capture::AudioDevice{"auriculares", "Auriculares de prueba"};
    deliver(1000, 0.1f);
    tick();
    tick();
    EXPECT_EQ(outputs.latest()->sinkUid(), "auriculares");
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    // Finishing must release the output followed last, not the one the recording started with.
    EXPECT_EQ(outputs.log().back(), "release auriculares");
    EXPECT_EQ(outputs.latest(), nullptr);
}

}  // namespace
}  // namespace vexa::meeting
