// The computer's sound against a microphone whose clock runs off the computer's, recorded by
// vexa-meeting on a private sound server: the speakers' steady tone must come out as one
// unbroken sine (but for the silences the server itself played) at the pitch the microphone's
// clock gives it, that is at a constant delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "capture/monitor_tap.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/media_probe.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

constexpr double rate = 16000;
constexpr double speakersTone = 1000;
constexpr std::size_t window = 160;  // 10 ms

// A tone's amplitude and phase in consecutive 10 ms windows, against a reference sine of
// `frequency` that runs through the whole recording, and what they tell.
struct ToneTrack {
    std::vector<double> amplitude;
    std::vector<double> phase;  // unwrapped, radians

    static ToneTrack of(const std::vector<float>& audio, double frequency) {
        ToneTrack track;
        double previous = 0;
        for (std::size_t start = 0; start + window <= audio.size(); start += window) {
            double in = 0, quadrature = 0;
            for (std::size_t i = start; i < start + window; ++i) {
                const double angle = 2 * M_PI * frequency * static_cast<double>(i) / rate;
                in += audio[i] * std::cos(angle);
                quadrature += audio[i] * std::sin(angle);
            }
            track.amplitude.push_back(2 * std::hypot(in, quadrature) / window);
            double phase = std::atan2(quadrature, in);
            if (!track.phase.empty()) phase = previous + std::remainder(phase - previous, 2 * M_PI);
            track.phase.push_back(phase);
            previous = phase;
        }
        return track;
    }

    // Stretches where the tone fell below half its usual level.
    std::size_t dropouts(std::size_t from) const {
        const double usual = median(from);
        std::size_t count = 0;
        for (std::size_t i = from; i < amplitude.size(); ++i) {
            if (amplitude[i] < usual / 2 && (i == from || amplitude[i - 1] >= usual / 2)) ++count;
        }
        return count;
    }

    // Steps of the phase between neighbouring windows, against the pace of the second before,
    // where the tone is at its level on both sides.
    std::size_t phaseJumps(std::size_t from) const {
        const double usual = median(from);
        constexpr std::size_t pace = 100;
        std::size_t count = 0;
        for (std::size_t i = std::max(from, pace + 1); i < phase.size(); ++i) {
            const bool steady = std::all_of(amplitude.begin() + i - pace - 1,
                                            amplitude.begin() + i + 1,
                                            [&](double a) { return a > usual * 0.8; });
            if (!steady) continue;
            const double expected = (phase[i - 1] - phase[i - 1 - pace]) / pace;
            if (std::fabs(phase[i] - phase[i - 1] - expected) > 0.3) ++count;
        }
        return count;
    }

    // The tone's frequency over windows [from, to) less the reference's, from the phase's slope.
    double offsetHz(std::size_t from, std::size_t to) const {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const double n = static_cast<double>(to - from);
        for (std::size_t i = from; i < to; ++i) {
            const double x = static_cast<double>(i);
            sx += x;
            sy += phase[i];
            sxx += x * x;
            sxy += x * phase[i];
        }
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        return -slope / (2 * M_PI * window / rate);
    }

    double median(std::size_t from) const {
        std::vector<double> sorted(amplitude.begin() + from, amplitude.end());
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// What any capture of the speakers hears, heard by a capture of the test's own: the stretches of
// silence in the tone once it has begun. A sound server held up on a busy machine (a full test
// run on two cores, and more) may play a cycle of its graph, 21 ms on PipeWire, without the
// player's sound; every capture of that output hears the silence, and the recording rightly
// holds it. The recording's gaps are judged against these.
class SpeakersWitness {
public:
    SpeakersWitness() {
        auto tap = capture::makeMonitorTap("vexa-test-witness", "altavoces", "testigo");
        if (!tap) {
            ADD_FAILURE() << tap.error().description;
            return;
        }
        tap_ = std::move(*tap);
        const auto problem = tap_->start([this](const audio::AudioBuffer& block) {
            for (std::size_t i = 0; i < block.frames; ++i) hear(block.samples[i * block.channels]);
        });
        EXPECT_EQ(problem, std::nullopt);
    }
    ~SpeakersWitness() { stop(); }

    void stop() {
        if (tap_) tap_->stop();
    }
    // Once stopped.
    std::size_t silences() const { return silences_; }

private:
    // 5 ms at 48 kHz: a 1 kHz tone is never that long near zero.
    static constexpr std::size_t shortestSilence = 240;

    // Counted when the tone comes back, so that the end of the capture is none.
    void hear(float sample) {
        if (std::fabs(sample) < 0.01f) {
            if (begun_) ++quiet_;
            return;
        }
        if (quiet_ >= shortestSilence) ++silences_;
        begun_ = true;
        quiet_ = 0;
    }

    std::unique_ptr<capture::MonitorTap> tap_;
    bool begun_ = false;
    std::size_t quiet_ = 0;
    std::size_t silences_ = 0;
};

class ClockDrift : public ::testing::TestWithParam<double> {};

TEST_P(ClockDrift, TheSpeakersToneKeepsItsPhaseAndPitchOnTheMicrophonesTimeline) {
    const double microphoneClock = GetParam();
    if (onPipeWire() && microphoneClock != 1) {
        GTEST_SKIP() << "a PipeWire source runs on the graph's clock, whatever pace its feeder "
                        "keeps, so a microphone on a clock of its own cannot be made there";
    }
    if (!onPipeWire() && microphoneClock == 1) {
        GTEST_SKIP() << "on PulseAudio the microphones on clocks of their own ride out the same "
                        "lumps, and more";
    }
    TempDir dir;
    SoundServer server;
    server.microphone().setClockRate(microphoneClock);
    server.microphone().play([](std::size_t) { return 0.0f; });
    server.playTone("altavoces", 1000);
    SpeakersWitness witness;
    const auto folder = dir.path() / "reunion";
    ChildProcess child(VEXA_MEETING_BINARY,
                       ChildProcess::Options{{"record", folder.string(), "--sin-procesado"}, {}});
    child.readUntilContains("\"seconds\":45.", 70s);
    child.write("stop\n");
    child.readOutput();
    ASSERT_EQ(child.wait().code, 0);
    witness.stop();

    const auto written = parts(folder);
    ASSERT_EQ(written.size(), 1u);
    const auto audio = decodeWithFfmpeg(written.front().url);
    ASSERT_GT(audio.size(), static_cast<std::size_t>(44 * rate));

    // 16000 samples of the recording are a second of the microphone's clock: the speakers'
    // 1000 Hz come out at 1000 / clock.
    const double heard = speakersTone / microphoneClock;
    // The recording's last buffer, cut at the stop, and the encoder's tail are no evidence.
    const auto track = ToneTrack::of(
        std::vector<float>(audio.begin(), audio.end() - static_cast<std::ptrdiff_t>(rate / 4)),
        heard);
    const std::size_t settled = 2 * rate / window;  // past the start of the mixing
    const std::size_t end = track.phase.size();
    const std::size_t lastTwentySeconds = end - 20 * rate / window;
    const auto dropouts = track.dropouts(settled);
    const auto jumps = track.phaseJumps(settled);
    const double offset = track.offsetHz(lastTwentySeconds, end);
    RecordProperty("dropouts", std::to_string(dropouts));
    RecordProperty("silencesPlayed", std::to_string(witness.silences()));
    RecordProperty("phaseJumps", std::to_string(jumps));
    RecordProperty("pitchOffsetHz", std::to_string(offset));
    std::cout << "microphone clock " << microphoneClock << ": " << dropouts << " dropouts ("
              << witness.silences() << " silences played), " << jumps
              << " phase jumps, pitch off by " << offset << " Hz over the last 20 s\n";

    // Each silence the server played makes a dropout at most; the mixing must add none.
    EXPECT_LE(dropouts, witness.silences());
    EXPECT_EQ(jumps, 0u);
    // Taken sample for sample the pitch is 5 Hz off; following the microphone's clock leaves
    // what the delay still wanders by (a few milliseconds over the 20 s on a busy machine).
    // On one clock there is no drift to follow, and PipeWire's graph, busy in a full test run,
    // once moved the delay by 26 ms in 20 s (1.3 Hz, 0.13 %), which the speed then followed:
    // there the case is for the cushion, which must ride out the fragments without a gap.
    if (microphoneClock != 1) {
        EXPECT_LT(std::fabs(offset), 0.5);
    }
}

// 45 s recordings: on a drifting microphone (1.005, 0.995), PulseAudio's pipe source; on the
// graph's one clock (1.0), PipeWire's.
VEXA_SOUND_CASES("FasterSlowerAndSameClockMicrophone/ClockDrift.*/0", longRecording,
                 pulseaudioOnly);
VEXA_SOUND_CASES("FasterSlowerAndSameClockMicrophone/ClockDrift.*/1", longRecording,
                 pulseaudioOnly);
VEXA_SOUND_CASES("FasterSlowerAndSameClockMicrophone/ClockDrift.*/2", longRecording, pipewireOnly);

// On one clock too, for PipeWire, where the others cannot run: each side comes in the
// fragments it asked for, which the mixing's cushion must ride out.
INSTANTIATE_TEST_SUITE_P(FasterSlowerAndSameClockMicrophone, ClockDrift,
                         ::testing::Values(1.005, 0.995, 1.0));

}  // namespace
}  // namespace vexa::meeting
