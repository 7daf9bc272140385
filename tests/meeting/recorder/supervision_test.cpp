// The once-a-second supervision, on a fake clock: each tick() is one second.
#include "meeting/host/codes.h"
#include "meeting/recorder/recorder_fixture.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using vexa::testing::errorLine;
using vexa::testing::noteLine;

const std::string silence = "No llega audio del micrófono";

class Supervision : public RecorderTest {
protected:
    // A recording that became ready at the start and then went silent.
    std::shared_ptr<Recorder> readyThenSilent() {
        auto recorder = started();
        deliver(1000, 0.5f);
        events.clear();
        return recorder;
    }
};

TEST_F(Supervision, RebuildsASilentEngineFiveSecondsAfterItStartedOrLastWrote) {
    auto recorder = readyThenSilent();
    for (int i = 0; i < 4; ++i) tick();
    clock.advance(900ms);
    recorder->check();  // 4.9 s of silence
    EXPECT_EQ(microphone.made(), 1);
    EXPECT_TRUE(events.saying().empty());
    clock.advance(100ms);
    recorder->check();  // 5.0 s
    EXPECT_EQ(microphone.made(), 2);
    EXPECT_EQ(events.saying(), std::vector<std::string>{noteLine(codes::noAudio, silence)});

    // The new engine gets its own five seconds; a second silent rebuild says nothing new.
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(microphone.made(), 2);
    tick();
    EXPECT_EQ(microphone.made(), 3);
    EXPECT_EQ(events.saying(), std::vector<std::string>{noteLine(codes::noAudio, silence)});
}

TEST_F(Supervision, ALateWriteAfterARecentRestartCountsFromTheRestart) {
    auto recorder = readyThenSilent();
    for (int i = 0; i < 5; ++i) tick();  // rebuilt at 5 s
    EXPECT_EQ(microphone.made(), 2);
    tick();
    tick();  // the last write is 7 s old, the engine 2 s
    EXPECT_EQ(microphone.made(), 2);
}

TEST_F(Supervision, AFailedRebuildIsRetriedEverySecondAndReportedOncePerText) {
    auto recorder = readyThenSilent();
    for (int i = 0; i < 4; ++i) tick();
    microphone.startResults = {PlatformError{"T", 1}, PlatformError{"T", 1},
                               PlatformError{"T", 1}, PlatformError{"U", 2}};
    tick();  // silence rebuild fails with T
    tick();  // engine absent: rebuilt, fails with T again
    tick();
    tick();  // fails with U
    tick();  // succeeds
    EXPECT_EQ(events.saying(),
              (std::vector<std::string>{
                  noteLine(codes::noAudio, silence),
                  noteLine(codes::cannotGoOn,
                           "No pudo seguir grabando (T, código 1); reintenta cada segundo"),
                  noteLine(codes::cannotGoOn,
                           "No pudo seguir grabando (U, código 2); reintenta cada segundo")}));
    EXPECT_TRUE(engine().started());
}

TEST_F(Supervision, AnEngineThatStoppedByItselfIsRebuiltAtOnce) {
    auto recorder = readyThenSilent();
    engine().die();
    tick();
    EXPECT_TRUE(engine().isRunning());
    EXPECT_EQ(events.saying(), std::vector<std::string>{
                                   noteLine(codes::engineStopped, "La grabación se detuvo sola")});
}

TEST_F(Supervision, GivesUpWhenNoAudioCameWithinTenSeconds) {
    auto recorder = started();
    for (int i = 0; i < 9; ++i) tick();
    clock.advance(900ms);
    EXPECT_EQ(exitStatusOf([&] { recorder->check(); }), -1);  // 9.9 s
    events.clear();
    clock.advance(100ms);
    EXPECT_EQ(exitStatusOf([&] { recorder->check(); }), 1);
    // The silence rebuild at 5 s left its note as the last failure.
    EXPECT_EQ(events.saying(), std::vector<std::string>{errorLine(
                                   codes::microphoneSilent,
                                   "No llegó audio del micrófono en 10 s (" + silence + ")")});
    EXPECT_TRUE(microphone.engines().empty());  // stopped before giving up
}

TEST_F(Supervision, GivingUpWithoutAFailureSaysOnlyTheTime) {
    auto recorder = started();
    clock.advance(10s);
    EXPECT_EQ(exitStatusOf([&] { recorder->check(); }), 1);
    EXPECT_EQ(events.saying(),
              std::vector<std::string>{
                  errorLine(codes::microphoneSilent, "No llegó audio del micrófono en 10 s")});
}

TEST_F(Supervision, ReportsAStallOnceAfterTenSecondsWithoutProgress) {
    auto recorder = readyThenSilent();
    // The first tick sees the audio of the start; the second, without growth, starts the stall;
    // ten seconds later it is reported, once.
    for (int i = 0; i < 11; ++i) tick();
    EXPECT_EQ(events.saying(), std::vector<std::string>{noteLine(codes::noAudio, silence)});
    tick();
    const auto stall =
        errorLine(codes::stalled, "No logra seguir grabando (" + silence + "); sigue intentando");
    EXPECT_EQ(events.saying(),
              (std::vector<std::string>{noteLine(codes::noAudio, silence), stall}));
    for (int i = 0; i < 15; ++i) tick();
    EXPECT_EQ(events.saying().size(), 2u);

    // Progress ends the stall; a new one is reported afresh, with the write failure first.
    deliver(1000, 0.5f);
    tick();
    events.clear();
    files.writeFailures.assign(100, PlatformError{"No space left on device", 28});
    deliver(16000, 0.5f);
    for (int i = 0; i < 12; ++i) tick();
    const auto lines = events.saying();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), errorLine(codes::stalled,
                                      "No logra seguir grabando (no pudo guardar audio: No space "
                                      "left on device, código 28); sigue intentando"));
}

TEST_F(Supervision, ProgressMustBeStrict) {
    auto recorder = readyThenSilent();
    tick();  // progress seen: 1000 frames
    for (int i = 0; i < 4; ++i) {
        deliver(0, 0.5f);  // an empty buffer writes nothing
        tick();
    }
    for (int i = 0; i < 7; ++i) tick();  // ten seconds after the stall began at the second tick
    EXPECT_EQ(
        events.saying().back(),
        errorLine(codes::stalled, "No logra seguir grabando (" + silence + "); sigue intentando"));
}

TEST_F(Supervision, ConfigurationChangesRebuildAndNameTheCause) {
    auto recorder = readyThenSilent();
    recorder->configurationChanged(1);  // same device
    EXPECT_EQ(events.saying(), std::vector<std::string>{noteLine(
                                   codes::configurationChanged,
                                   "Cambió la configuración de audio (Micrófono de prueba)")});
    events.clear();

    recorder->configurationChanged(1);  // from the engine just replaced: ignored
    EXPECT_TRUE(events.saying().empty());

    devices.input = capture::AudioDevice{"usb", "Micrófono USB"};
    recorder->configurationChanged(2);
    devices.input.reset();
    recorder->configurationChanged(3);
    EXPECT_EQ(events.saying(),
              (std::vector<std::string>{
                  noteLine(codes::microphoneChanged, "Cambió el micrófono: Micrófono USB"),
                  noteLine(codes::microphoneChanged, "Cambió el micrófono: ninguno")}));
}

TEST_F(Supervision, ConfigurationChangesArriveThroughTheMainQueue) {
    auto recorder = readyThenSilent();
    engine().changeConfiguration();  // on the capture thread: only posted
    EXPECT_TRUE(events.saying().empty());
    EXPECT_EQ(mainQueue.runPosted(), 1);
    EXPECT_EQ(events.saying(), std::vector<std::string>{noteLine(
                                   codes::configurationChanged,
                                   "Cambió la configuración de audio (Micrófono de prueba)")});
}

// A hung server answers nothing: it has not said that the microphone is gone, and an engine
// built now could not start. The engine is kept, nothing is named, and when the server answers
// again the engine that was waiting goes on, in the same part.
TEST_F(Supervision, AHungServerIsNeitherNamedNorRebuiltAndItsEngineGoesOnAfterwards) {
    auto recorder = readyThenSilent();
    devices.hung = true;
    devices.input.reset();  // whatever it is, only an answer tells
    for (int i = 0; i < 5; ++i) tick();  // 5 s of silence: asked, unanswered
    EXPECT_EQ(microphone.made(), 1);
    EXPECT_EQ(events.saying(), std::vector<std::string>{noteLine(codes::noAudio, silence)});

    devices.hung = false;
    devices.input = capture::AudioDevice{"microfono", "Micrófono de prueba"};
    tick();
    tick();
    deliver(1000, 0.5f);  // the server goes on, and so does the engine
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(microphone.made(), 1);
    EXPECT_TRUE(engine().started());
    EXPECT_EQ(events.saying(), std::vector<std::string>{noteLine(codes::noAudio, silence)});
}

// Once the server answers again, its engine gets five seconds to deliver before a rebuild.
TEST_F(Supervision, TheSilenceWindowCountsFromTheServersLastUnansweredQuestion) {
    auto recorder = readyThenSilent();
    devices.hung = true;
    for (int i = 0; i < 5; ++i) tick();  // unanswered at 5 s
    devices.hung = false;
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(microphone.made(), 1);
    tick();  // 10 s: five since the server last failed to answer
    EXPECT_EQ(microphone.made(), 2);
}

// An answer that took a second or more comes from a server that was hung until then: its
// running engine may go on now, so it gets five seconds from the answer before a rebuild.
TEST_F(Supervision, ALateAnswerCountsAsAServerThatWasHungUntilThen) {
    auto recorder = readyThenSilent();
    devices.holding = true;
    for (int i = 0; i < 5; ++i) tick();  // asked at 5 s
    clock.advance(900ms);
    devices.answerHeld();  // in time: a slow engine, not a slow server
    EXPECT_EQ(microphone.made(), 2);

    for (int i = 0; i < 5; ++i) tick();  // the new engine silent too: asked again
    clock.advance(1s);
    devices.answerHeld();
    EXPECT_EQ(microphone.made(), 2);
    devices.holding = false;
    for (int i = 0; i < 4; ++i) tick();
    EXPECT_EQ(microphone.made(), 2);
    tick();
    EXPECT_EQ(microphone.made(), 3);
}

TEST_F(Supervision, ARebuildWaitsForTheServersAnswerAndAsksOneQuestionAtATime) {
    auto recorder = readyThenSilent();
    devices.holding = true;
    const int before = devices.asked();
    for (int i = 0; i < 5; ++i) tick();  // due at 5 s, and at every check after
    for (int i = 0; i < 3; ++i) {
        clock.advance(250ms);
        recorder->check();
    }
    EXPECT_EQ(devices.asked(), before + 1);
    EXPECT_EQ(microphone.made(), 1);
    devices.input = capture::AudioDevice{"usb", "Micrófono USB"};
    EXPECT_EQ(devices.answerHeld(), 1);
    EXPECT_EQ(microphone.made(), 2);
    EXPECT_EQ(events.saying(),
              (std::vector<std::string>{
                  noteLine(codes::noAudio, silence),
                  noteLine(codes::microphoneChanged, "Cambió el micrófono: Micrófono USB")}));

    // An answer that arrives after the finish rebuilds nothing.
    engine().die();
    tick();
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    EXPECT_EQ(devices.answerHeld(), 1);
    EXPECT_EQ(microphone.made(), 2);
}

// A change the engine reported while the server did not answer is rebuilt, and named, once it
// answers; a change whose answer comes after another rebuild is not rebuilt twice.
TEST_F(Supervision, AChangeLeftUnansweredIsRebuiltWhenTheServerAnswers) {
    auto recorder = readyThenSilent();
    devices.hung = true;
    recorder->configurationChanged(1);
    EXPECT_EQ(microphone.made(), 1);
    EXPECT_TRUE(events.saying().empty());
    devices.hung = false;
    devices.input = capture::AudioDevice{"usb", "Micrófono USB"};
    tick();
    EXPECT_EQ(microphone.made(), 2);
    EXPECT_EQ(events.saying(),
              std::vector<std::string>{
                  noteLine(codes::microphoneChanged, "Cambió el micrófono: Micrófono USB")});

    devices.holding = true;
    recorder->configurationChanged(2);
    engine().die();
    tick();  // the stopped engine's rebuild asks too
    devices.answerHeld();
    EXPECT_EQ(microphone.made(), 3);
}

}  // namespace
}  // namespace vexa::meeting
