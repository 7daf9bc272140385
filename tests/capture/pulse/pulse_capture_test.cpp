// The capture engine and the device names against a private sound server. Through the
// factories, so of the backend the server's kind chooses: libpulse on PulseAudio and on
// pipewire-pulse, the native one on PipeWire.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <sstream>

#include "base/fake/fake_main_queue.h"
#include "capture/audio_devices.h"
#include "capture/capture_engine.h"
#include "support/signal_analysis.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/waiting.h"

namespace vexa::capture {
namespace {

using namespace std::chrono_literals;
using vexa::testing::Collector;
using vexa::testing::eventually;
using vexa::testing::fitTone;
using vexa::testing::onsetOf;

// Gathers the first channel of every tap buffer and the sizes of the buffers.
struct Recording {
    void tap(const audio::AudioBuffer& buffer) {
        sizes.add(buffer.frames);
        for (std::size_t i = 0; i < buffer.frames; ++i) {
            samples.add(buffer.samples[i * buffer.channels]);
        }
    }
    CaptureEngine::Tap asTap() {
        return [this](const audio::AudioBuffer& buffer) { tap(buffer); };
    }
    Collector<float> samples;
    Collector<std::size_t> sizes;
};

// Every buffer of the tap size, but the last: the stop hands over what was left, a shorter one.
void expectBuffersOf(const std::vector<std::size_t>& sizes, std::size_t frames) {
    ASSERT_FALSE(sizes.empty());
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], frames) << i;
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LE(sizes.back(), frames);
}

// libpulse's code, on the servers that speak its protocol; through the factories, the native
// backend on ".pipewire".
VEXA_SOUND_CASES("PulseCapture.*", alsoPipewirePulse);

class PulseCapture : public ::testing::Test {
protected:
    vexa::testing::SoundServer server;
};

VEXA_SOUND_CASES("PulseCapture.DeliversTheMicrophonesToneAtItsRateInBuffersOfTheTapSize",
                 tightTiming);

TEST_F(PulseCapture, DeliversTheMicrophonesToneAtItsRateInBuffersOfTheTapSize) {
    server.microphone().playTone(440, 0.5);
    auto engine = makeCaptureEngine("vexa-test");
    const auto format = engine->inputFormat();
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channels, 1u);

    Recording recording;
    engine->installTap(4096, recording.asTap());
    ASSERT_EQ(engine->start(), std::nullopt);
    EXPECT_TRUE(engine->isRunning());
    // The tone reaches the capture after the microphone's own latency, which a busy machine
    // stretches on PipeWire (there the source plays silence until the tone's first block): the
    // tone is checked from a little after it began.
    constexpr std::size_t checked = 38400;
    constexpr std::size_t settle = 4800;
    ASSERT_TRUE(eventually([&] {
        const auto samples = recording.samples.items();
        return onsetOf(samples) + settle + checked <= samples.size();
    }));
    engine->stop();
    EXPECT_FALSE(engine->isRunning());

    expectBuffersOf(recording.sizes.items(), 4096);
    const auto samples = recording.samples.items();
    const auto fit = fitTone(samples.data() + onsetOf(samples) + settle, checked, 440, 48000);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.01);
    EXPECT_GT(fit.toneToResidualDb(), 60);  // continuous: no gap or repeat between buffers

    // Stopped means stopped: nothing more arrives.
    const auto delivered = recording.samples.size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recording.samples.size(), delivered);
}

// The index of source `name`, from `pactl list short sources`: index, name, ... by tabs.
std::string indexOfSource(vexa::testing::SoundServer& server, const std::string& name) {
    std::istringstream lines(server.pactl("list short sources"));
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (line.compare(tab + 1, name.size() + 1, name + "\t") == 0) return line.substr(0, tab);
    }
    ADD_FAILURE() << "no source " << name;
    return {};
}

// The source of every record stream, from `pactl list short source-outputs`: index, source, ...
std::vector<std::string> sourcesRecorded(vexa::testing::SoundServer& server) {
    std::vector<std::string> sources;
    std::istringstream lines(server.pactl("list short source-outputs"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, source;
        if (fields >> index >> source) sources.push_back(source);
    }
    return sources;
}

VEXA_SOUND_CASES("PulseCaptureChanges.*", alsoPipewirePulse);

// Each case on a server of its own, since the change is not undone.
TEST(PulseCaptureChanges, ANewDefaultSourceOrALostSourceIsAConfigurationChange) {
    struct Case {
        std::string change;
        std::function<void(vexa::testing::SoundServer&)> make;
        bool engineStops;
    };
    const Case cases[] = {
        {"a new default source",
         [](auto& s) { s.setDefaultSource("altavoces.monitor"); }, false},
        {"the source unplugged", [](auto& s) { s.removeMicrophone("microfono"); }, true},
    };
    for (const auto& c : cases) {
        vexa::testing::SoundServer own;
        own.microphone().playTone(440, 0.5);
        auto engine = makeCaptureEngine("vexa-test");
        std::atomic<int> changes{0};
        engine->installTap(1024, [](const audio::AudioBuffer&) {});
        engine->onConfigurationChange([&] { ++changes; });
        ASSERT_EQ(engine->start(), std::nullopt);
        const auto microphoneIndex = indexOfSource(own, "microfono");
        c.make(own);
        EXPECT_TRUE(eventually([&] { return changes > 0; }, 5s)) << c.change;
        if (c.engineStops) {
            EXPECT_TRUE(eventually([&] { return !engine->isRunning(); }, 5s)) << c.change;
        } else {
            // The stream stays where it was: the server (WirePlumber, on PipeWire) does not move
            // it to the new default behind the program's back; the program decides.
            EXPECT_EQ(sourcesRecorded(own), std::vector<std::string>{microphoneIndex});
        }
        engine->stop();
        EXPECT_EQ(changes, 1) << "reported once";
    }
}

// A microphone that produces an exact number of samples exists on PulseAudio only.
VEXA_SOUND_CASES("PulseCaptureStop.*", pulseaudioOnly);

// The microphone produces a known number of samples, not a whole number of tap buffers; once
// the server has handed them all out (a second capture with 10 ms buffers, the witness, has
// them), a stop must deliver every one of them to the tap, the last shorter buffer included.
TEST(PulseCaptureStop, DeliversEverySampleTheMicrophoneProducedUpToTheStop) {
    if (vexa::testing::onPipeWire()) GTEST_SKIP() << vexa::testing::noExactMicrophoneOnPipeWire;
    struct Case {
        std::string name;
        std::optional<audio::VoiceUse> voice;
    };
    const Case cases[] = {{"as it comes", std::nullopt},
                          {"voice-processed for a recording", audio::VoiceUse::recording},
                          {"voice-processed live", audio::VoiceUse::live}};
    // 110 blocks of 10 ms: 12 buffers of 4096 frames and 3648 frames (76 ms) more.
    constexpr std::size_t produced = 110 * 480;
    for (const auto& c : cases) {
        vexa::testing::SoundServer own;
        auto witness = makeCaptureEngine("vexa-test-witness");
        Recording witnessed;
        witness->installTap(480, witnessed.asTap());
        ASSERT_EQ(witness->start(), std::nullopt);

        auto engine = makeCaptureEngine("vexa-test");
        if (c.voice) {
            ASSERT_EQ(engine->enableVoiceProcessing(*c.voice), std::nullopt);
        }
        Recording recording;
        engine->installTap(4096, recording.asTap());
        ASSERT_EQ(engine->start(), std::nullopt);

        own.microphone().playExactly([](std::size_t i) { return 0.2f * std::sin(0.05f * i); },
                                     produced);
        ASSERT_TRUE(eventually([&] { return witnessed.samples.size() >= produced; })) << c.name;
        engine->stop();
        witness->stop();
        EXPECT_EQ(witnessed.samples.size(), produced) << c.name;
        // Within a millisecond, at the rate the engine delivers (voice processing keeps 16 kHz);
        // before, a stop lost what waited for a whole buffer.
        const double rate = engine->inputFormat().sampleRate;
        EXPECT_NEAR(static_cast<double>(recording.samples.size()), produced * rate / 48000,
                    rate / 1000)
            << c.name;
    }
}

TEST_F(PulseCapture, AServerThatDiesStopsTheEngineAndANewEngineStartsOnceItIsBack) {
    server.microphone().playTone(440, 0.5);
    auto engine = makeCaptureEngine("vexa-test");
    engine->installTap(1024, [](const audio::AudioBuffer&) {});
    ASSERT_EQ(engine->start(), std::nullopt);
    server.kill();
    EXPECT_TRUE(eventually([&] { return !engine->isRunning(); }, 5s));
    engine->stop();

    auto unreachable = makeCaptureEngine("vexa-test");
    EXPECT_FALSE(unreachable->inputFormat().usable());
    EXPECT_NE(unreachable->start(), std::nullopt);

    server.restart();
    Recording recording;
    auto again = makeCaptureEngine("vexa-test");
    again->installTap(1024, recording.asTap());
    ASSERT_EQ(again->start(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return recording.samples.size() >= 4800; }));
    again->stop();
}

TEST_F(PulseCapture, AMonitorIsNoMicrophone) {
    server.setDefaultSource("altavoces.monitor");
    auto engine = makeCaptureEngine("vexa-test");
    EXPECT_FALSE(engine->inputFormat().usable());
    fake::FakeMainQueue answers;
    const auto devices = makeAudioDevices("vexa-test", answers)->askAndWait();
    EXPECT_TRUE(devices.known);
    EXPECT_FALSE(devices.input.has_value());
}

// At the rate the recording keeps: no band splitting for bands the resampler would drop.
TEST_F(PulseCapture, VoiceProcessingDeliversOneChannelAt16kHz) {
    server.microphone().playTone(440, 0.3);
    auto engine = makeCaptureEngine("vexa-test");
    ASSERT_EQ(engine->enableVoiceProcessing(audio::VoiceUse::recording), std::nullopt);
    const auto format = engine->inputFormat();
    EXPECT_EQ(format.sampleRate, 16000);
    EXPECT_EQ(format.channels, 1u);
    Recording recording;
    engine->installTap(341, recording.asTap());
    ASSERT_EQ(engine->start(), std::nullopt);
    ASSERT_TRUE(eventually([&] { return recording.samples.size() >= 16000; }));
    engine->stop();
    expectBuffersOf(recording.sizes.items(), 320);  // whole 10 ms frames
    for (const float sample : recording.samples.items()) ASSERT_TRUE(std::isfinite(sample));
}

// The names of the sources that streams called `streamName` record, from the server's own list.
std::vector<std::string> sourcesRecordedBy(vexa::testing::SoundServer& server,
                                           const std::string& streamName) {
    std::map<std::string, std::string> names;  // index: name
    std::istringstream shortList(server.pactl("list short sources"));
    for (std::string line; std::getline(shortList, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        names[index] = name;
    }
    std::vector<std::string> recorded;
    std::string source;
    std::istringstream list(server.pactl("list source-outputs"));
    for (std::string line; std::getline(list, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        const auto text = line.substr(start);
        if (text.rfind("Source: ", 0) == 0) source = text.substr(8);
        if (text == "media.name = \"" + streamName + "\"") recorded.push_back(names[source]);
    }
    return recorded;
}

TEST_F(PulseCapture, TheEchoReferenceFollowsTheDefaultOutput) {
    server.microphone().playTone(440, 0.3);
    auto engine = makeCaptureEngine("vexa-test");
    ASSERT_EQ(engine->enableVoiceProcessing(audio::VoiceUse::recording), std::nullopt);
    Recording recording;
    engine->installTap(960, recording.asTap());
    ASSERT_EQ(engine->start(), std::nullopt);
    const auto reference = [&] { return sourcesRecordedBy(server, "Referencia de eco"); };
    EXPECT_EQ(reference(), std::vector<std::string>{"altavoces.monitor"});

    server.setDefaultSink("auriculares");
    EXPECT_TRUE(eventually([&] {
        return reference() == std::vector<std::string>{"auriculares.monitor"};
    })) << ::testing::PrintToString(reference());
    // Back again, and the microphone never noticed.
    server.setDefaultSink("altavoces");
    EXPECT_TRUE(eventually([&] {
        return reference() == std::vector<std::string>{"altavoces.monitor"};
    })) << ::testing::PrintToString(reference());
    const auto delivered = recording.samples.size();
    EXPECT_TRUE(eventually([&] { return recording.samples.size() >= delivered + 9600; }));
    EXPECT_TRUE(engine->isRunning());
    engine->stop();
    EXPECT_TRUE(reference().empty());
}

const AudioDevice testMicrophone{"microfono", "Micrófono de prueba"};
const AudioDevice testSpeakers{"altavoces", "Altavoces de prueba"};

TEST_F(PulseCapture, DeviceNamesFollowTheDefaults) {
    fake::FakeMainQueue answers;
    auto devices = makeAudioDevices("vexa-test", answers);
    EXPECT_EQ(devices->askAndWait(), (DefaultDevices{true, testMicrophone, testSpeakers}));
    // The server says its new default at once; a live model of PipeWire's graph hears of it a
    // moment later, as its metadata reaches it.
    server.setDefaultSink("auriculares");
    const AudioDevice headset{"auriculares", "Auriculares de prueba"};
    std::optional<AudioDevice> output;
    EXPECT_TRUE(eventually([&] { return (output = devices->askAndWait().output) == headset; }))
        << (output ? output->uid : "no output");

    server.kill();  // nobody at the address: no devices
    EXPECT_EQ(devices->askAndWait(), DefaultDevices::none());
    server.restart();
    EXPECT_EQ(devices->askAndWait().output, testSpeakers);
}

VEXA_SOUND_CASES("PulseCapture.AHungServersDevicesAreUnknownAndAskingItDoesNotWait", tightTiming);

// A server that takes the connection but answers nothing may have all its devices still: its
// answer is unknown, never "none", and the asking thread never waits for it.
TEST_F(PulseCapture, AHungServersDevicesAreUnknownAndAskingItDoesNotWait) {
    fake::FakeMainQueue answers;
    auto connected = makeAudioDevices("vexa-test", answers);
    ASSERT_TRUE(connected->askAndWait().known);
    server.freeze();

    std::vector<DefaultDevices> answered;
    const auto asked = std::chrono::steady_clock::now();
    connected->ask([&](const DefaultDevices& devices) { answered.push_back(devices); });
    // Each question may wait for the server up to two seconds, on the devices' own thread.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    ASSERT_TRUE(eventually(
        [&] {
            answers.runPosted();  // the answer comes through the main queue
            return !answered.empty();
        },
        10s));
    EXPECT_EQ(answered, std::vector<DefaultDevices>{DefaultDevices::unknown()});
    EXPECT_EQ(makeAudioDevices("vexa-test", answers)->askAndWait(), DefaultDevices::unknown())
        << "a new connection to a hung server";

    server.thaw();
    EXPECT_EQ(connected->askAndWait(), (DefaultDevices{true, testMicrophone, testSpeakers}));
}

}  // namespace
}  // namespace vexa::capture
