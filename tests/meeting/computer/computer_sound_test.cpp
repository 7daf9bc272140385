/*
 * Tests run a ComputerSound against fakes for the clock, the main queue, the audio devices, the
 * permission and the outputs. A test sets what the fakes will answer, moves the clock on by two
 * seconds and calls `check`, which finds the outputs to record and builds, keeps or drops their
 * taps. Sound pushed into a fake tap comes back through the fixture's callbacks as 16 kHz mono
 * with a source number. Two traces carry the expectations: the lines told to the user, and the
 * outputs' log of make, start, stop and release.
 */
#include "meeting/computer/computer_sound.h"

#include <gtest/gtest.h>

#include <set>

#include "base/fake/fake_clock.h"
#include "base/fake/fake_main_queue.h"
#include "capture/fake/fake_capture.h"
#include "capture/fake/fake_capture_permission.h"
#include "capture/fake/fake_monitor_tap.h"
#include "meeting/host/codes.h"
#include "support/collecting_events.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using capture::AudioDevice;
using vexa::testing::noteLine;

// `name` is what stands in the parentheses: one output's name, or several joined by ", " when more
// than one is tapped.
std::string capturing(const std::string& name) {
    return noteLine(codes::computerRecorded,
                    "Graba también el sonido del computador (" + name + ")");
}
// For when nothing of the computer is recorded. An output that fails beside one that runs has a
// line and a code of its own, built in the test that needs it.
std::string notCapturing(const std::string& reason) {
    return noteLine(codes::computerNotRecorded,
                    "No graba el sonido del computador (" + reason + "): solo el micrófono");
}
const std::string speakers = "Altavoces de prueba";
// The reason expected when the permission's preflight answers 1, as ARefusalIsReportedOnce sets
// it.
const std::string refused =
    "Vexa no tiene permiso: Ajustes del Sistema → Privacidad y seguridad → Grabación de pantalla "
    "y del audio del sistema";

// The callbacks handed to the sound capture `this` and write into the fields below, so a sound
// must not deliver or end a source after its fixture is gone. The tests keep it in a local
// variable, which goes first.
class ComputerSoundTest : public ::testing::Test {
protected:
    // With the permission unavailable a pass goes straight to the taps and asks the user nothing.
    // The permission tests switch it back on before they make their sound.
    ComputerSoundTest() { permission.isAvailable = false; }

    // `tapsAvailable` false plays a system too old for taps; the sound then says which version it
    // needs.
    std::shared_ptr<ComputerSound> make(bool tapsAvailable = true) {
        return ComputerSound::make(
            {events, clock, mainQueue, devices, permission,
             [this](const std::string& sink) { return outputs.factory()(sink); },
             tapsAvailable},
            {[this](ComputerSource source, std::vector<float> samples,
                    std::optional<audio::CaptureTime> playedAt) {
                 // The time is optional: a block delivered without one adds samples but no entry
                 // here, so this list can be shorter than the number of blocks.
                 if (playedAt) playedAts.push_back(*playedAt);
                 // A set, so several blocks of one tap count once and its size is the number of
                 // taps that have delivered.
                 sources.insert(source);
                 delivered.insert(delivered.end(), samples.begin(), samples.end());
             },
             [this](ComputerSource source) { ended.push_back(source); }});
    }
    // The next check, two seconds after the last.
    void later(ComputerSound& sound) {
        // The clock moves first: a check less than two seconds after the last one does nothing,
        // and exactly two seconds is enough.
        clock.advance(2s);
        sound.check();
    }

    vexa::testing::CollectingEvents events;
    fake::FakeClock clock;
    fake::FakeMainQueue mainQueue;
    capture::fake::FakeAudioDevices devices;
    capture::fake::FakeOutputs outputs;
    capture::fake::FakeCapturePermission permission;
    // The samples of all sources in the order they came, with nothing to tell them apart; tests
    // that need that look at `sources`.
    std::vector<float> delivered;
    std::set<ComputerSource> sources;
    std::vector<audio::CaptureTime> playedAts;
    // A vector and not a set, so that a source ended twice would show in the size.
    std::vector<ComputerSource> ended;
};

TEST_F(ComputerSoundTest, StartsOnTheDefaultOutputAndDeliversItAt16kMono) {
    auto sound = make();
    sound->check();
    EXPECT_EQ(events.lines(), std::vector<std::string>{capturing(speakers)});
    ASSERT_NE(outputs.latest(), nullptr);
    EXPECT_EQ(outputs.latest()->sinkUid(), "altavoces");

    std::vector<float> stereo;
    // 4800 frames of two interleaved channels, 9600 values in all.
    for (int i = 0; i < 4800; ++i) stereo.insert(stereo.end(), {0.2f, 0.4f});
    // When the server says the block played, the recorder hears it with the block.
    const audio::CaptureTime played{std::chrono::seconds(42)};
    EXPECT_TRUE(outputs.latest()->deliver(stereo, played));
    // 4800 frames become 1600 samples at 16 kHz, a third, which is 0.1 s at 48 kHz. The tolerance
    // of 64 samples is 4 ms.
    EXPECT_NEAR(static_cast<double>(delivered.size()), 1600, 64);
    // (0.2 + 0.4) / 2 = 0.3, read in the middle of the block, away from the edges where a
    // resampler's filter has not settled.
    EXPECT_NEAR(delivered[delivered.size() / 2], 0.3, 1e-3);  // the channels averaged
    EXPECT_EQ(playedAts, std::vector<audio::CaptureTime>{played});

    sound->stop();
    // The second stop must leave no trace: the log below has a single stop and a single release.
    sound->stop();
    EXPECT_EQ(outputs.log(), (std::vector<std::string>{"make altavoces", "start altavoces",
                                                        "stop altavoces", "release altavoces"}));
    events.clear();
    // Two seconds on, the limit no longer holds a check back, so the silence comes from the stop
    // itself.
    later(*sound);
    EXPECT_TRUE(events.lines().empty());
}

TEST_F(ComputerSoundTest, ChecksAtMostEveryTwoSeconds) {
    auto sound = make();
    // The first pass has to fail for the log to show whether a later one ran: once a tap is
    // healthy, a pass leaves the outputs alone. The failed make is one entry; a pass that succeeds
    // adds a make and a start.
    outputs.makeFailure = PlatformError{"No such entity", 5};
    sound->check();
    outputs.makeFailure.reset();
    clock.advance(1900ms);
    // 1.9 s after the first pass. The failure is already lifted, so a pass here would have added
    // entries to the log.
    sound->check();
    EXPECT_EQ(outputs.log().size(), 1u);
    clock.advance(100ms);
    sound->check();
    EXPECT_EQ(outputs.log().size(), 3u);  // made and started
}

TEST_F(ComputerSoundTest, ReportsEachBuildFailureOncePerReason) {
    auto sound = make();
    const PlatformError gone{"No such entity", 5};
    // Five passes follow: code 5 is told, the same again is not, code 7 is a new reason and is
    // told, then the capture starts. After that success code 5 counts as new and is told a second
    // time.
    outputs.makeFailure = gone;
    sound->check();
    later(*sound);
    outputs.makeFailure.reset();
    outputs.startFailure = PlatformError{"Timeout", 7};
    later(*sound);
    outputs.startFailure.reset();
    later(*sound);
    outputs.makeFailure = gone;
    devices.output = AudioDevice{"auriculares", "Auriculares de prueba"};  // forces a rebuild
    later(*sound);
    EXPECT_EQ(
        events.lines(),
        (std::vector<std::string>{
            notCapturing("no se pudo crear el tap (código 5)"),
            notCapturing("no se pudo arrancar (código 7)"), capturing(speakers),
            noteLine(codes::outputChanged, "Cambió la salida de audio: Auriculares de prueba"),
            notCapturing("no se pudo crear el tap (código 5)")}));
    EXPECT_EQ(outputs.latest(), nullptr);  // nothing half-built survives a failed pass
}

TEST_F(ComputerSoundTest, RejectsAFormatItCannotConvert) {
    // The 44100 Hz is not what gets this refused: FollowsTheDefaultOutputAndItsRate records at
    // that rate with the fake's other format values left as they are.
    outputs.format = {44100, 2, 16, false};
    auto sound = make();
    sound->check();
    EXPECT_EQ(events.lines(),
              std::vector<std::string>{notCapturing("formato no soportado (44100.0 Hz, 16 bits)")});
}

TEST_F(ComputerSoundTest, FollowsTheDefaultOutputAndItsRate) {
    auto sound = make();
    sound->check();
    // Counted after the first pass, so the comparison below shows that a healthy pass does not
    // even look at the permission.
    const int preflights = permission.preflights;
    later(*sound);  // healthy: nothing at all happens
    EXPECT_EQ(outputs.log().size(), 2u);
    EXPECT_EQ(permission.preflights, preflights);

    devices.output = AudioDevice{"auriculares", "Auriculares de prueba"};
    later(*sound);
    // The same output at another rate: the capture is announced again, which is the second line
    // for the headphones below, but no change of output is told.
    outputs.format.sampleRate = 44100;
    later(*sound);
    // Losing the output tells two things, the change to none and that nothing is recorded. The
    // second pass without an output adds nothing.
    devices.output.reset();
    later(*sound);
    later(*sound);
    // An output without a name is called "sin nombre". Coming back from no output tells only the
    // capture, not a change of output.
    devices.output = AudioDevice{"altavoces", std::nullopt};
    later(*sound);
    EXPECT_EQ(
        events.lines(),
        (std::vector<std::string>{
            capturing(speakers),
            noteLine(codes::outputChanged, "Cambió la salida de audio: Auriculares de prueba"),
            capturing("Auriculares de prueba"), capturing("Auriculares de prueba"),
            noteLine(codes::outputChanged, "Cambió la salida de audio: ninguna"),
            notCapturing("no hay salida de audio"), capturing("sin nombre")}));
}

TEST_F(ComputerSoundTest, ATapThatDiesIsRebuiltAtTheNextCheck) {
    auto sound = make();
    sound->check();
    later(*sound);  // alive: nothing happens
    ASSERT_NE(outputs.latest(), nullptr);
    // Dying alone does nothing to the log; the next check stops and releases the dead tap before
    // it makes the new one.
    outputs.latest()->die();
    later(*sound);
    EXPECT_EQ(outputs.log(),
              (std::vector<std::string>{"make altavoces", "start altavoces", "stop altavoces",
                                        "release altavoces", "make altavoces", "start altavoces"}));
    // The same output: no change of output to tell, only that the capture goes on.
    EXPECT_EQ(events.lines(), (std::vector<std::string>{capturing(speakers), capturing(speakers)}));
    ASSERT_NE(outputs.latest(), nullptr);
    EXPECT_TRUE(outputs.latest()->deliver(std::vector<float>(960, 0.5f)));
    // The first tap never delivered here, so whatever arrived came from the rebuilt one, through
    // the same callback.
    EXPECT_FALSE(delivered.empty());
}

TEST_F(ComputerSoundTest, ADeadTapThatCannotBeRebuiltIsReportedAndRetried) {
    auto sound = make();
    sound->check();
    outputs.latest()->die();
    // Three passes: the failure is told, its repeat is silent, and the third makes the tap and
    // announces the capture again.
    outputs.makeFailure = PlatformError{"Connection refused", 6};
    later(*sound);
    later(*sound);
    outputs.makeFailure.reset();
    later(*sound);
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{capturing(speakers),
                                        notCapturing("no se pudo crear el tap (código 6)"),
                                        capturing(speakers)}));
    ASSERT_NE(outputs.latest(), nullptr);
    EXPECT_TRUE(outputs.latest()->alive());
}

// A server that does not answer has not said that the output is gone: the tap is kept, and
// nothing is told, until the server answers again.
TEST_F(ComputerSoundTest, KeepsTheTapAndSaysNothingWhileTheServerDoesNotAnswer) {
    auto sound = make();
    sound->check();
    devices.hung = true;
    later(*sound);
    later(*sound);
    EXPECT_EQ(outputs.log(), (std::vector<std::string>{"make altavoces", "start altavoces"}));
    devices.hung = false;
    later(*sound);  // the same output as before: nothing to do
    EXPECT_EQ(outputs.log().size(), 2u);
    EXPECT_EQ(events.lines(), std::vector<std::string>{capturing(speakers)});

    devices.hung = true;
    // The tap's output is really gone from here on, yet the pass below may not act on it while the
    // server is silent.
    devices.output.reset();  // gone meanwhile, but only the answer tells
    later(*sound);
    EXPECT_EQ(events.lines().size(), 1u);
    devices.hung = false;
    later(*sound);
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{
                  capturing(speakers),
                  noteLine(codes::outputChanged, "Cambió la salida de audio: ninguna"),
                  notCapturing("no hay salida de audio")}));
}

// The pass goes on when the answer arrives; passes due meanwhile ask nothing more.
TEST_F(ComputerSoundTest, APassWaitsForTheServersAnswerAndAsksOnce) {
    devices.holding = true;
    auto sound = make();
    sound->check();
    later(*sound);
    later(*sound);
    // Three checks were due, but the first question is still open, so the other two did not ask
    // again.
    EXPECT_EQ(devices.asked(), 1);
    EXPECT_TRUE(outputs.log().empty());
    // The answer itself carries the pass to its end: the capture is announced without another
    // check.
    EXPECT_EQ(devices.answerHeld(), 1);
    EXPECT_EQ(events.lines(), std::vector<std::string>{capturing(speakers)});

    // Asks a second time, and this answer too is held, so that the stop comes between question and
    // answer.
    later(*sound);
    sound->stop();
    EXPECT_EQ(devices.answerHeld(), 1);  // an answer after the stop builds nothing
    EXPECT_EQ(outputs.log(), (std::vector<std::string>{"make altavoces", "start altavoces",
                                                        "stop altavoces", "release altavoces"}));
}

TEST_F(ComputerSoundTest, WithoutTapsItSaysSoOnce) {
    auto sound = make(false);
    sound->check();
    later(*sound);
    EXPECT_EQ(events.lines(),
              std::vector<std::string>{notCapturing("necesita macOS 14.2 o más nuevo")});
}

TEST_F(ComputerSoundTest, AsksForThePermissionOnceAndTheDatabaseDecides) {
    permission.isAvailable = true;
    permission.answer = 2;  // undecided
    auto sound = make();
    sound->check();
    later(*sound);
    // The second pass still finds the permission undecided, but does not ask the user again.
    ASSERT_EQ(permission.pendingRequests.size(), 1u);

    // The user says yes, but the database still says undecided: nothing happens.
    clock.advance(500ms);
    permission.pendingRequests[0](true);
    // The answer is not handled inside the callback but posted to the main queue, and takes effect
    // when that runs.
    EXPECT_EQ(mainQueue.runPosted(), 1);
    EXPECT_TRUE(events.lines().empty());
    EXPECT_EQ(outputs.latest(), nullptr);
}

TEST_F(ComputerSoundTest, AnAnswerIsFollowedByACheckAtOncePastTheLimit) {
    permission.isAvailable = true;
    permission.answer = 2;
    auto sound = make();
    sound->check();
    // Too soon for an ordinary check, so the capture below shows that the one after an answer
    // passes the limit.
    clock.advance(500ms);
    permission.answer = 0;  // the database now allows it, whatever the callback says
    // `at` fails the test with an exception if no request was made. The callback says no while the
    // preflight now says yes, and the capture starts: the preflight wins.
    permission.pendingRequests.at(0)(false);
    mainQueue.runPosted();
    EXPECT_EQ(events.lines(), std::vector<std::string>{capturing(speakers)});
}

TEST_F(ComputerSoundTest, ARefusalIsReportedOnce) {
    permission.isAvailable = true;
    permission.answer = 1;
    auto sound = make();
    sound->check();
    later(*sound);
    EXPECT_EQ(events.lines(), std::vector<std::string>{notCapturing(refused)});
    // A refusal already given is final for the sound: it does not put the question to the user
    // again.
    EXPECT_TRUE(permission.pendingRequests.empty());
}

const AudioDevice headset{"auriculares", "Auriculares de prueba"};
// The same identifier and name as the fake's default output, so falling back to the default means
// the same tap. It copies `speakers`, which must stay defined above it in this file, as globals
// are initialized in that order.
const AudioDevice speakersDevice{"altavoces", speakers};

// A call on the headset while the default output is the speakers: the headset is what plays.
TEST_F(ComputerSoundTest, RecordsTheOutputsOtherProgramsPlayIntoRatherThanTheDefault) {
    devices.playing = {headset};
    auto sound = make();
    sound->check();
    EXPECT_EQ(events.lines(), std::vector<std::string>{capturing("Auriculares de prueba")});
    EXPECT_EQ(outputs.log(), (std::vector<std::string>{"make auriculares", "start auriculares"}));
}

// Outputs join and leave one at a time; the taps of the others go on untouched.
TEST_F(ComputerSoundTest, EachOutputThatStartsOrStopsPlayingChangesOnlyItsOwnTap) {
    devices.playing = {headset};
    auto sound = make();
    sound->check();
    devices.playing = {headset, speakersDevice};
    later(*sound);
    // The headset leaves: the change is told, but no new capture line follows, as no tap was
    // started.
    devices.playing = {speakersDevice};
    later(*sound);
    devices.playing.clear();  // the default is the speakers: nothing changes
    later(*sound);
    EXPECT_EQ(outputs.log(),
              (std::vector<std::string>{"make auriculares", "start auriculares", "make altavoces",
                                        "start altavoces", "stop auriculares",
                                        "release auriculares"}));
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{
                  capturing("Auriculares de prueba"),
                  noteLine(codes::outputChanged,
                           "Cambió la salida de audio: Auriculares de prueba, " + speakers),
                  capturing("Auriculares de prueba, " + speakers),
                  noteLine(codes::outputChanged, "Cambió la salida de audio: " + speakers)}));
}

// Every tap is a source of its own, and a source ends once its tap delivers no more.
TEST_F(ComputerSoundTest, EveryTapDeliversAsASourceOfItsOwnThatEndsWithIt) {
    devices.playing = {headset, speakersDevice};
    auto sound = make();
    sound->check();
    const std::vector<float> stereo(960, 0.5f);
    ASSERT_NE(outputs.tapOf("auriculares"), nullptr);
    ASSERT_NE(outputs.tapOf("altavoces"), nullptr);
    EXPECT_TRUE(outputs.tapOf("auriculares")->deliver(stereo));
    EXPECT_TRUE(outputs.tapOf("altavoces")->deliver(stereo));
    EXPECT_EQ(sources.size(), 2u);
    EXPECT_TRUE(ended.empty());

    outputs.tapOf("altavoces")->die();
    later(*sound);  // made anew: a new source
    // Must hold before `ended[0]` is read below.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(outputs.tapOf("altavoces")->deliver(stereo));
    EXPECT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources.count(ended[0]), 1u);
    sound->stop();
    // One source ended with the tap that died, and the stop ends the two still running. Three
    // entries that form the same set as the three sources mean that none ended twice.
    EXPECT_EQ(ended.size(), 3u);
    EXPECT_EQ(std::set<ComputerSource>(ended.begin(), ended.end()), sources);
}

// An output that cannot be tapped while another can: the one that runs is recorded, the other
// is said once per reason and tried again at every pass; so is a tap that dies and cannot be
// made again.
TEST_F(ComputerSoundTest, AnOutputThatCannotBeTappedBesideOneThatRunsIsSaidOnceAndRetried) {
    devices.playing = {headset};
    auto sound = make();
    sound->check();
    devices.playing = {headset, speakersDevice};
    // Only new taps are affected: the headset's already runs and is not made again.
    outputs.makeFailure = PlatformError{"No such entity", 5};
    later(*sound);
    later(*sound);
    outputs.makeFailure.reset();
    later(*sound);
    ASSERT_NE(outputs.tapOf("altavoces"), nullptr);
    outputs.tapOf("altavoces")->die();
    // Now the make succeeds and the start fails, a different reason, so it is told once more; the
    // pass after it repeats the failure silently.
    outputs.startFailure = PlatformError{"Timeout", 7};
    later(*sound);
    later(*sound);
    // A line and code apart from `notCapturing`, since the computer's sound is still recorded from
    // the other output.
    const auto notTapped = [](const std::string& reason) {
        return noteLine(codes::outputNotRecorded,
                        "No graba el sonido de " + speakers + " (" + reason + ")");
    };
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{
                  capturing("Auriculares de prueba"),
                  noteLine(codes::outputChanged,
                           "Cambió la salida de audio: Auriculares de prueba, " + speakers),
                  notTapped("no se pudo crear el tap (código 5)"),
                  capturing("Auriculares de prueba, " + speakers),
                  notTapped("no se pudo arrancar (código 7)")}));
    EXPECT_NE(outputs.tapOf("auriculares"), nullptr);
}

// A description that changes names the same output: its tap goes on.
TEST_F(ComputerSoundTest, AnOutputThatIsRenamedKeepsItsTap) {
    auto sound = make();
    sound->check();
    // Taps are matched by the identifier, not the name. Matching by name would tear down a good
    // tap here and leave a gap in the recording.
    devices.output = AudioDevice{"altavoces", "Altavoces del portátil"};
    later(*sound);
    EXPECT_EQ(outputs.log(), (std::vector<std::string>{"make altavoces", "start altavoces"}));
    EXPECT_EQ(events.lines(), std::vector<std::string>{capturing(speakers)});
}

}  // namespace
}  // namespace vexa::meeting
