// What a transcriber gets of a meeting held on speakers: vexa-meeting recording a room made on
// the private sound server, where what the speakers play comes back into the microphone over a
// fixed path (a loopback without rate adjustment, 60 ms at -6 dB, and a reflection at 95 ms,
// -16 dB), as the walls of a room send it back. The checks are on the files it wrote, decoded
// by ffmpeg: where the other side's copy lands against what the microphone heard of it, and
// what voice processing leaves of the other side and of the user in the microphone's track.
#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/sound_cases.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

constexpr double rate = 16000;
constexpr int echoMs = 60;
// How far ahead of its echo the other side's copy stands: the room's path, as the servers'
// timings of the two streams place it. The same in every meeting, on every server, within
// 20 ms: a copy 100 ms later is heard as the other side speaking twice.
constexpr int copyAheadMs = 57;
constexpr int copyAheadWithinMs = 20;

// 48 kHz 16-bit stereo, the same sound on both channels.
void writeWav(const std::filesystem::path& path, const std::vector<float>& samples) {
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    const std::uint32_t data = static_cast<std::uint32_t>(samples.size()) * 4;
    out.write("RIFF", 4);
    put(36 + data, 4);
    out.write("WAVEfmt ", 8);
    put(16, 4), put(1, 2), put(2, 2), put(48000, 4), put(48000 * 4, 4), put(4, 2), put(16, 2);
    out.write("data", 4);
    put(data, 4);
    for (const float sample : samples) {
        const auto value = static_cast<std::int16_t>(std::lround(sample * 32767.0f));
        put(static_cast<std::uint16_t>(value), 2);
        put(static_cast<std::uint16_t>(value), 2);
    }
}

// The other side: bursts of noise of uneven lengths and gaps, whose edges leave no doubt where
// a copy of them stands; noise at this level is far louder than the codec's error.
std::vector<float> noiseBursts(double seconds) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.12f);
    std::uniform_int_distribution<std::size_t> burst(9600, 24000), gap(14400, 38400);
    std::vector<float> out(static_cast<std::size_t>(seconds * 48000), 0.0f);
    for (std::size_t at = 4800; at < out.size();) {
        const std::size_t end = std::min(out.size(), at + burst(random));
        for (; at < end; ++at) out[at] = std::clamp(noise(random), -0.9f, 0.9f);
        at += gap(random);
    }
    return out;
}

double energy(const std::vector<float>& audio, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < std::min(to, audio.size()); ++i) sum += audio[i] * audio[i];
    return sum;
}

// The energy of `audio` in frames of `frame` samples.
std::vector<double> envelope(const std::vector<float>& audio, std::size_t frame) {
    std::vector<double> out(audio.size() / frame, 0.0);
    for (std::size_t i = 0; i < out.size() * frame; ++i) out[i / frame] += audio[i] * audio[i];
    return out;
}

// `values` less their mean from `from` over `count`: correlated with it, a signal's own level
// counts for nothing.
std::vector<double> lessTheMean(std::vector<double> values, std::size_t from, std::size_t count) {
    double mean = 0;
    const std::size_t to = std::min(values.size(), from + count);
    for (std::size_t i = from; i < to; ++i) mean += values[i];
    mean /= static_cast<double>(std::max<std::size_t>(to - std::min(from, to), 1));
    for (double& value : values) value -= mean;
    return values;
}

// The lag between `low` and `high` at which `later[from + lag ...]` best matches
// `earlier[from ...]` over `count` items: their correlation over the norm of that stretch of
// `later`, so that a louder stretch of it does not win for its loudness.
template <typename Signal>
int bestLag(const Signal& earlier, const Signal& later, std::size_t from, std::size_t count,
            int low, int high) {
    int best = low;
    double bestCorrelation = -1e300;
    for (int lag = low; lag <= high; ++lag) {
        double sum = 0, norm = 0;
        for (std::size_t i = from; i < from + count && i < earlier.size(); ++i) {
            const auto j = static_cast<std::ptrdiff_t>(i) + lag;
            if (j < 0 || j >= std::ssize(later)) continue;
            sum += earlier[i] * later[j];
            norm += later[j] * later[j];
        }
        const double correlation = norm > 0 ? sum / std::sqrt(norm) : 0;
        if (correlation > bestCorrelation) {
            bestCorrelation = correlation;
            best = lag;
        }
    }
    return best;
}

// Where `later` holds `earlier`'s sound, in samples after it (negative: before it), up to
// `mostSeconds` either way, over `count` samples from `from`: the bursts' envelopes in 1 ms frames
// find it roughly, the samples themselves exactly.
int lagOf(const std::vector<float>& earlier, const std::vector<float>& later, std::size_t from,
          std::size_t count, int mostSeconds = 1) {
    constexpr std::size_t frame = 16;
    const int most = mostSeconds * 1000;
    const auto rough = bestLag(lessTheMean(envelope(earlier, frame), from / frame, count / frame),
                               envelope(later, frame), from / frame, count / frame, -most, most) *
                       static_cast<int>(frame);
    return bestLag(earlier, later, from, count, rough - 2 * static_cast<int>(frame),
                   rough + 2 * static_cast<int>(frame));
}

class RoomRecording : public ::testing::Test {
protected:
    RoomRecording() {
        server.pactl("load-module module-null-sink sink_name=sala rate=48000 norewinds=1");
        for (const auto& [delay, volume] : {std::pair{echoMs, "-6dB"}, {echoMs + 35, "-16dB"}}) {
            const auto before = sinkInputs();
            server.pactl("load-module module-loopback source=altavoces.monitor sink=sala "
                         "latency_msec=" + std::to_string(delay) +
                         " source_dont_move=1 sink_dont_move=1 adjust_time=0");
            std::string input;
            EXPECT_TRUE(eventually([&] {
                input = newest(sinkInputs(), before);
                return !input.empty();
            })) << "no loopback";
            server.pactl("set-sink-input-volume " + input + " " + volume);
        }
        writeWav(otherSide(), noiseBursts(14.0));
    }

    // Another program playing `file` into `sink`.
    static std::unique_ptr<ChildProcess> play(const std::string& sink,
                                              const std::filesystem::path& file) {
        return std::make_unique<ChildProcess>(
            "/usr/bin/paplay", ChildProcess::Options{{"--device=" + sink, file.string()}, {}});
    }

    // The microphone of the room: what reaches "sala".
    void putMicrophoneInTheRoom() {
        server.pactl("load-module module-remap-source master=sala.monitor source_name=micsala");
        ASSERT_TRUE(eventually([&] {
            return server.pactl("list short sources").find("micsala") != std::string::npos;
        }));
    }

    // `pactl list short sink-inputs`: one per line, its index first.
    std::vector<std::string> sinkInputs() {
        std::vector<std::string> indices;
        for (const auto& line : linesOf(server.pactl("list short sink-inputs"))) {
            indices.push_back(line.substr(0, line.find('\t')));
        }
        return indices;
    }
    static std::string newest(const std::vector<std::string>& now,
                              const std::vector<std::string>& before) {
        for (const auto& index : now) {
            if (std::find(before.begin(), before.end(), index) == before.end()) return index;
        }
        return {};
    }

    std::unique_ptr<ChildProcess> record(std::vector<std::string> options) {
        std::vector<std::string> arguments{"record", folder().string(), "--pistas"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return std::make_unique<ChildProcess>(VEXA_MEETING_BINARY,
                                              ChildProcess::Options{arguments, {}});
    }
    void playTheOtherSide() { player_ = play("altavoces", otherSide()); }

    // The last part of a track, decoded.
    std::vector<float> lastPartOf(const std::string& track) {
        const auto kept = parts(folder() / "pistas" / track);
        EXPECT_FALSE(kept.empty()) << track;
        return kept.empty() ? std::vector<float>{} : decodeWithFfmpeg(kept.back().url);
    }

    // How long after the copy in the computer's track the microphone heard it, in milliseconds,
    // over the first four seconds of the other side in the last part.
    double echoAfterCopyMs() {
        const auto microphone = lastPartOf("microfono");
        const auto computer = lastPartOf("computador");
        const auto from = onsetOf(computer, 0.05f);
        const std::size_t count = 4 * 16000;
        EXPECT_GE(computer.size(), from + count);
        if (computer.size() < from + count) return -1000;
        return lagOf(computer, microphone, from, count) * 1000.0 / rate;
    }

    std::filesystem::path folder() const { return dir.path() / "reunion"; }
    std::filesystem::path otherSide() const { return dir.path() / "otro-lado.wav"; }

    TempDir dir;
    SoundServer server;
    std::unique_ptr<ChildProcess> player_;
};

// However the recording's streams started, the other side's copy stands where the microphone
// would hear it with no room between them: ahead of its echo by the room's path. Also after the
// microphone changed: the computer's sound that came while the new one started waits for it,
// and once set the copy's place for the rest of the meeting.
enum class Start { together, microphoneChangedLater };

class RoomPlacement : public RoomRecording, public ::testing::WithParamInterface<Start> {};

// Where each side lands is each server's own timing: every path, the sandbox's too.
VEXA_SOUND_CASES("StartingTogetherOrWithALateMicrophone/RoomPlacement.*", alsoPipewirePulse);
VEXA_SOUND_CASES("RoomRecording.*", alsoPipewirePulse);

TEST_P(RoomPlacement, TheOtherSidesCopyStandsAheadOfItsEchoByTheRoomsPath) {
    const bool changed = GetParam() == Start::microphoneChangedLater;
    std::unique_ptr<ChildProcess> child;
    if (changed) {
        server.microphone().play([](std::size_t) { return 0.0f; });
        child = record({"--sin-procesado", "--microfono=micsala"});
    } else {
        putMicrophoneInTheRoom();
        server.setDefaultSource("micsala");
        child = record({"--sin-procesado"});
    }
    child->readUntilContains("Graba también el sonido del computador", 10s);
    playTheOtherSide();
    if (changed) {
        child->readOutputUntil([](const std::string& out) { return lastSeconds(out) >= 2.0; });
        putMicrophoneInTheRoom();
        child->readUntilContains("Cambió el micrófono", 10s);
    }
    const double from = std::max(0.0, lastSeconds(child->readFor(200ms)));
    child->readOutputUntil([&](const std::string& out) { return lastSeconds(out) >= from + 6; },
                           30s);
    stopAsAHost(*child);

    const double echoAfter = echoAfterCopyMs();
    std::printf("the echo lands %.1f ms after the copy (the room's path: %d ms)\n", echoAfter,
                echoMs);
    EXPECT_NEAR(echoAfter, copyAheadMs, copyAheadWithinMs);
}

INSTANTIATE_TEST_SUITE_P(StartingTogetherOrWithALateMicrophone, RoomPlacement,
                         ::testing::Values(Start::together, Start::microphoneChangedLater),
                         [](const ::testing::TestParamInfo<Start>& info) {
                             return info.param == Start::together ? "Together"
                                                                  : "MicrophoneChangedLater";
                         });

// With voice processing the microphone's track holds the user, not the other side: the user,
// talking alone, comes out as loud as the microphone heard it, within 1 dB, and while the other
// side talks alone, what is left of it is at least 25 dB below its echo as the microphone heard
// it. What the microphone heard is recorded beside, by parec.
TEST_F(RoomRecording, TheMicrophonesTrackKeepsTheUserAndLosesTheOtherSide) {
    const auto shortOtherSide = dir.path() / "otro-lado-corto.wav";
    writeWav(shortOtherSide, noiseBursts(7.0));
    // The user talks in the room: the test's own microphone carried into it by a module, whose
    // stream, unlike a program's, makes the room no output to record.
    const auto user = dir.path() / "usuario.wav";
    commandOutput("espeak-ng -v es -s 150 -w " + shellQuoted(user) +
                  " 'Perdona, una pregunta sobre las cifras de ventas del trimestre.'");
    const auto voice = floatsFromCommand("ffmpeg -v error -i " + shellQuoted(user) +
                                         " -f f32le -ac 1 -ar 48000 - 2>/dev/null");
    ASSERT_GT(voice.size(), 48000u);
    server.pactl("load-module module-loopback source=microfono sink=sala latency_msec=20 "
                 "source_dont_move=1 sink_dont_move=1 adjust_time=0");
    putMicrophoneInTheRoom();
    server.setDefaultSource("micsala");
    const auto raw = dir.path() / "oido.raw";
    ChildProcess listening("/bin/sh", {{"-c", "exec parec --raw --device=micsala "
                                              "--format=float32le --rate=16000 --channels=1 "
                                              "--latency-msec=20 > " + shellQuoted(raw)},
                                       {}});
    auto child = record({});
    child->readUntilContains("Graba también el sonido del computador", 10s);
    server.microphone().playExactly([&](std::size_t i) { return voice[i]; }, voice.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(voice.size() / 48 + 700));
    EXPECT_EQ(play("altavoces", shortOtherSide)->wait(20s).code, 0);
    child->readFor(500ms);
    stopAsAHost(*child);
    listening.signal(SIGTERM);
    listening.wait();

    // Both below 6 kHz: the tracks are encoded to about 6.5 kHz.
    const std::string below = " | sox -t f32 -r 16000 -c 1 - -t f32 - sinc -6000 2>/dev/null";
    const auto kept = parts(folder() / "pistas" / "microfono");
    ASSERT_FALSE(kept.empty());
    const auto microphone = floatsFromCommand("ffmpeg -v error -i " + shellQuoted(kept.back().url) +
                                              " -f f32le -ac 1 -ar 16000 - 2>/dev/null" + below);
    const auto computer = lastPartOf("computador");
    const auto heard = floatsFromCommand("cat " + shellQuoted(raw) + below);
    // The other side comes after the user: in the track where its copy starts, its echo a room's
    // path later; in what the microphone heard, where its echo starts.
    const auto copyStart = onsetOf(computer, 0.05f);
    ASSERT_LT(copyStart + 5 * 16000, computer.size()) << "the other side was not recorded";
    const auto echoStart = static_cast<std::size_t>(std::max<std::ptrdiff_t>(
        0, static_cast<std::ptrdiff_t>(copyStart) + lagOf(computer, heard, copyStart, 4 * 16000, 20)));
    const std::size_t echoInTrack = copyStart + echoMs * 16;
    // Three seconds into the other side, once the canceller has learnt the room.
    const std::size_t learnt = 3 * 16000, span = 3 * 16000;
    const double leftDb = 10 * std::log10(energy(microphone, echoInTrack + learnt,
                                                 echoInTrack + learnt + span) /
                                          energy(heard, echoStart + learnt, echoStart + learnt + span));
    const double keptDb = 10 * std::log10(energy(microphone, 0, echoInTrack - 1600) /
                                          energy(heard, 0, echoStart - 1600));
    std::printf("the other side left in the microphone's track: %.1f dB; the user: %+.2f dB\n",
                leftDb, keptDb);
    EXPECT_LE(leftDb, -25);
    EXPECT_NEAR(keptDb, 0, 1);

    // Processed, the other side's copy stands where it does without processing: ahead of its
    // echo by the room's path, with the track and what the microphone heard lined up on the
    // user (unfiltered, so that no filter's delay counts).
    const auto processed = lastPartOf("microfono");
    const auto unfiltered = floatsFromCommand("cat " + shellQuoted(raw));
    const auto userFrom = onsetOf(unfiltered, 0.02f);
    ASSERT_LT(userFrom + 16000, echoStart) << "the user was not heard before the other side";
    const auto userLag = lagOf(unfiltered, processed, userFrom,
                               std::min<std::size_t>(2 * 16000, echoStart - userFrom - 1600));
    const double echoAfter =
        (static_cast<double>(echoStart) - static_cast<double>(copyStart) + userLag) * 1000 / rate;
    std::printf("processed, the echo would land %.1f ms after the copy (the room's path: %d ms)\n",
                echoAfter, echoMs);
    EXPECT_NEAR(echoAfter, copyAheadMs, copyAheadWithinMs);
}

}  // namespace
}  // namespace vexa::meeting
