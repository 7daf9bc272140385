// vexa-meeting recording the microphone and the computer's sound apart as well (--pistas),
// against a private sound server, with what it wrote decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "media/aac_encoder.h"
#include "media/m4a_fragments.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace vexa::testing;

constexpr double rate = 16000;
constexpr std::int64_t aacFrame = media::AacSettings::frameSize;

// The microphone's syllables at 440 Hz; on the speakers, another program's steady 1 kHz tone.
// The syllables' edges make the alignment of two signals unambiguous.
class KeptTracksRecording : public ::testing::Test {
protected:
    KeptTracksRecording() { server.playTone("altavoces", 1000); }

    std::unique_ptr<ChildProcess> record(bool voiceProcessing) {
        std::vector<std::string> arguments{"record", folder().string(), "--pistas"};
        if (!voiceProcessing) arguments.push_back("--sin-procesado");
        return std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY,
            ChildProcess::Options{arguments, {{"VEXA_PART_SECONDS", "2"}}});
    }
    // Records until `seconds` are reported, then stops as a host does.
    std::string recordFor(double seconds, bool voiceProcessing) {
        auto child = record(voiceProcessing);
        child->readOutputUntil([&](const std::string& out) { return lastSeconds(out) >= seconds; });
        child->write("stop\n");
        const auto output = child->readOutput();
        EXPECT_EQ(child->wait().code, 0);
        EXPECT_EQ(output.find("\"type\":\"error\""), std::string::npos) << output;
        return output;
    }

    std::filesystem::path folder() const { return dir.path() / "reunion"; }
    std::filesystem::path microphoneTrack() const { return folder() / "pistas" / "microfono"; }
    std::filesystem::path computerTrack() const { return folder() / "pistas" / "computador"; }
    std::vector<std::filesystem::path> allThree() const {
        return {folder(), microphoneTrack(), computerTrack()};
    }

    // The folder merged by vexa-meeting, decoded.
    std::vector<float> merged(const std::filesystem::path& meeting, const std::string& name) {
        const auto output = dir.path() / (name + ".m4a");
        ChildProcess merging(VEXA_MEETING_BINARY,
                             {{"merge", meeting.string(), output.string()}, {}});
        const auto events = merging.readOutput();
        EXPECT_EQ(merging.wait().code, 0) << events;
        return decodeWithFfmpeg(output);
    }

    // The three folders hold parts of the same numbers, each as long as the mixed one.
    void expectMatchingParts() {
        const auto mixed = parts(folder());
        ASSERT_GE(mixed.size(), 2u);
        for (const auto& track : {microphoneTrack(), computerTrack()}) {
            const auto kept = parts(track);
            ASSERT_EQ(kept.size(), mixed.size()) << track;
            for (std::size_t i = 0; i < mixed.size(); ++i) {
                EXPECT_EQ(kept[i].number, mixed[i].number) << track;
                EXPECT_NEAR(static_cast<double>(decodeWithFfmpeg(kept[i].url).size()),
                            static_cast<double>(decodeWithFfmpeg(mixed[i].url).size()), aacFrame)
                    << kept[i].url;
            }
        }
    }

    TempDir dir;
    SoundServer server;
};

// The tone's amplitude over two seconds (four syllables) from `fromSeconds`; by default from
// 1.5 s in, clear of the canceller's start.
double toneIn(const std::vector<float>& audio, double frequency, double fromSeconds = 1.5) {
    const auto from = static_cast<std::size_t>(fromSeconds * rate);
    const std::size_t count = 32000;
    EXPECT_GE(audio.size(), from + count);
    if (audio.size() < from + count) return -1;
    return fitTone(audio.data() + from, count, frequency, rate).amplitude;
}

// A steady tone's amplitude over the same two seconds, as the median of its 0.1-s windows: a
// sanitized build on a loaded machine may lose a few of the speakers' fragments, and each lost
// one breaks the phase that a single fit over two seconds needs. Which track holds the tone is
// the question here; whether it holds all of it is OutputsRecording's.
double steadyToneIn(const std::vector<float>& audio, double frequency, double fromSeconds = 1.5) {
    const auto from = static_cast<std::size_t>(fromSeconds * rate);
    const std::size_t count = 32000, window = 1600;
    EXPECT_GE(audio.size(), from + count);
    if (audio.size() < from + count) return -1;
    std::vector<double> amplitudes;
    for (std::size_t at = from; at + window <= from + count; at += window) {
        amplitudes.push_back(fitTone(audio.data() + at, window, frequency, rate).amplitude);
    }
    std::nth_element(amplitudes.begin(), amplitudes.begin() + amplitudes.size() / 2,
                     amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

// With voice processing, the microphone's track is the user's voice without the echo of the
// speakers, which it hears at 0.1; the computer's track is what the speakers played alone. The
// mixed parts merge as always, without the tracks' folder.
TEST_F(KeptTracksRecording, EachTrackHoldsItsOwnSoundAndTheThreeLineUp) {
    server.microphone().play([](std::size_t i) {
        const double t = static_cast<double>(i) / 48000.0;
        const bool on = i % 24000 < 12000;
        return static_cast<float>((on ? 0.3 * std::sin(2 * M_PI * 440 * t) : 0.0) +
                                  0.1 * std::sin(2 * M_PI * 1000 * t));
    });
    const auto output = recordFor(7.0, true);
    EXPECT_NE(output.find("Guarda también las pistas por separado: pistas/microfono y "
                          "pistas/computador"),
              std::string::npos)
        << output;
    expectMatchingParts();

    const auto mix = merged(folder(), "mezcla");
    const auto microphone = merged(microphoneTrack(), "microfono");
    const auto computer = merged(computerTrack(), "computador");
    EXPECT_NEAR(static_cast<double>(microphone.size()), static_cast<double>(mix.size()), aacFrame);
    EXPECT_NEAR(static_cast<double>(computer.size()), static_cast<double>(mix.size()), aacFrame);
    EXPECT_NEAR(static_cast<double>(mix.size()) / rate, lastSeconds(output), 0.1);

    // The syllables fill half the time: a fit over whole syllables finds half their amplitude.
    EXPECT_GT(toneIn(microphone, 440), 0.05);
    // The echo, heard at 0.1, is taken away in one of two windows at least: on a loaded machine
    // the canceller may take longer to start (0.02-0.04 left from 1.5 s) or lose the tone again
    // for a while (0.07-0.09 from 4.5 s, on two busy cores), as a tone fed to the microphone
    // on a clock of its own is no echo of what the speakers play, only like one.
    const double early = toneIn(microphone, 1000), late = toneIn(microphone, 1000, 4.5);
    std::printf("the speakers' tone in the microphone's track: %.4f, later %.4f, of 0.1\n",
                early, late);
    EXPECT_LT(std::min(early, late), 0.015);
    EXPECT_GT(steadyToneIn(computer, 1000), 0.3);
    EXPECT_LT(toneIn(computer, 440), 0.001);
    EXPECT_GT(steadyToneIn(mix, 1000), 0.3);
    EXPECT_GT(toneIn(mix, 440), 0.05);
}

// The residual energy of `mix` against the tracks' sum moved by `lag` samples, over `count`
// samples from `from`.
double residual(const std::vector<float>& mix, const std::vector<float>& sum, std::size_t from,
                std::size_t count, int lag) {
    double energy = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double e = mix[i] - sum[static_cast<std::size_t>(static_cast<long>(i) + lag)];
        energy += e * e;
    }
    return std::sqrt(energy / static_cast<double>(count));
}

// Without processing the mix is the tracks' sum: they line up on the same sample, and what is
// left is the codec's error, far below the sound.
TEST_F(KeptTracksRecording, WithoutProcessingTheMixIsTheSumOfTheTracksOnTheSameSample) {
    server.microphone().playSyllables(440, 0.3);
    recordFor(5.0, false);
    expectMatchingParts();
    const auto mix = merged(folder(), "mezcla");
    const auto microphone = merged(microphoneTrack(), "microfono");
    const auto computer = merged(computerTrack(), "computador");
    const std::size_t length = std::min({mix.size(), microphone.size(), computer.size()});
    ASSERT_GT(length, 60000u);
    std::vector<float> sum(length);
    for (std::size_t i = 0; i < length; ++i) sum[i] = microphone[i] + computer[i];

    const std::size_t from = 8000, count = 48000;
    int bestLag = 0;
    for (int lag = -1000; lag <= 1000; ++lag) {
        if (residual(mix, sum, from, count, lag) < residual(mix, sum, from, count, bestLag)) {
            bestLag = lag;
        }
    }
    EXPECT_EQ(bestLag, 0);
    const double signal = rms(mix.data() + from, count);
    const double left = residual(mix, sum, from, count, 0);
    EXPECT_GT(signal, 0.3);
    EXPECT_LT(left, signal / 100) << "residual " << left << " against " << signal;
}

// Killed in the middle of its second part, the recording leaves all three folders' open parts
// readable and as long as each other; the next recording finishes all three.
TEST_F(KeptTracksRecording, AKillLeavesAllThreeReadableAndAsLong) {
    server.microphone().playSyllables(440, 0.3);
    auto child = record(false);
    const auto reported = lastSeconds(child->readOutputUntil(
        [](const std::string& out) { return lastSeconds(out) >= 3.2; }));
    child->signal(SIGKILL);
    EXPECT_FALSE(child->wait().exited);

    std::vector<double> seconds;
    for (const auto& meeting : allThree()) {
        const auto left = parts(meeting);
        ASSERT_EQ(left.size(), 2u) << meeting;
        EXPECT_FALSE(media::holdsFragments(left[0].url)) << left[0].url;
        ASSERT_TRUE(media::holdsFragments(left[1].url)) << left[1].url;
        const auto first = static_cast<double>(decodeWithFfmpeg(left[0].url).size()) / rate;
        const auto open = decodeWithFfmpeg(left[1].url).size() - media::AacSettings::priming;
        seconds.push_back(static_cast<double>(open) / rate);
        EXPECT_GE(first + seconds.back(), reported - 1.0) << left[1].url;
    }
    EXPECT_NEAR(seconds[1], seconds[0], aacFrame / rate);
    EXPECT_NEAR(seconds[2], seconds[0], aacFrame / rate);

    const auto output = recordFor(1.0, false);
    const auto closed = output.find("Cerró la parte que quedó abierta: parte-0002.m4a");
    EXPECT_NE(closed, std::string::npos) << output;
    EXPECT_EQ(output.find("Cerró la parte", closed + 1), std::string::npos) << output;
    for (const auto& meeting : allThree()) {
        for (const auto& part : parts(meeting)) {
            EXPECT_FALSE(media::holdsFragments(part.url)) << part.url;
        }
    }
    expectMatchingParts();
}

}  // namespace
}  // namespace vexa::meeting
