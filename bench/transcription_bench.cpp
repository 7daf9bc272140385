// What a transcriber hears of the near end through voice processing, in a simulated room.
//
// The near end is read speech with reference transcripts (Debian's pocketsphinx-testdata); the far
// end is synthetic English speech that reaches the microphone through a slightly distorting
// speaker and an echo path with reflections, over room noise at -50 dBFS. Each condition is
// processed offline, 10 ms at a time, exactly as the live path feeds the processor, and decoded
// by pocketsphinx; the word error rate is counted against the references.
//
//   build/vexa-bench-transcription [echo-delay-ms] [hint-ms] [chain ...]
//
// Needs espeak-ng, sox, pocketsphinx, pocketsphinx-en-us and pocketsphinx-testdata.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/voice_processor.h"
#include "recognizer.h"
#include "voice_candidates.h"

using vexa::audio::VoiceProcessor;
namespace fs = std::filesystem;

namespace {

using namespace vexa::bench;

constexpr int rate = vexa::audio::speechRate;
// The near end stays silent this long at the start, which gives the canceller time to adapt and
// leaves a span where only echo and noise are heard.
constexpr double farAloneSeconds = 18;
// Must stay longer than the margin in wordErrorRate, or a stretch would reach into the next clip.
constexpr double gapSeconds = 1;
constexpr double nearRmsDbfs = -26;
constexpr double noiseRmsDbfs = -50;

// A small speaker driven near its limit: soft clipping that leaves quiet sounds linear.
Signal speaker(const Signal& far) {
    Signal out(far.size());
    // The slope is 1 near zero, so 0.1 comes out as about 0.099, while full scale 1.0 is pressed
    // down to about 0.58.
    for (std::size_t i = 0; i < far.size(); ++i) out[i] = static_cast<float>(std::tanh(1.6 * far[i]) / 1.6);
    return out;
}

// A room: the direct sound after `delayMs`, then reflections off walls and a desk.
Signal room(const Signal& played, double delayMs) {
    struct Tap {
        double ms;
        double gain;
    };
    const Tap taps[] = {{0, 1.0}, {6.5, -0.45}, {14, 0.3}, {23, -0.2}, {41, 0.12}, {67, -0.07}};
    Signal out(played.size(), 0.0f);
    for (const auto& tap : taps) {
        // At 16 kHz, a 60 ms delay with the 6.5 ms tap gives 1064 samples. Each tap adds a
        // shifted, scaled copy; whatever would run past the end of the signal is cut.
        const auto offset = static_cast<std::size_t>((delayMs + tap.ms) * rate / 1000);
        for (std::size_t i = offset; i < played.size(); ++i) out[i] += static_cast<float>(tap.gain * played[i - offset]);
    }
    return out;
}

Signal noise(std::size_t length) {
    Signal out(length);
    // The fixed seed gives the same noise on each run, so results of different chains and runs can
    // be compared.
    std::uint32_t state = 12345;
    // Uniform noise between -g and g has an RMS of g / sqrt(3), so the factor makes the RMS, not
    // the peak, match the constant: -50 dBFS is 0.00316, and the peak about 0.0055.
    const double gain = fromDb(noiseRmsDbfs) * std::sqrt(3.0);
    for (auto& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(gain * (static_cast<double>(state) / 2147483648.0 - 1.0));
    }
    return out;
}

struct Clip {
    Reading reading;
    std::size_t start = 0;  // sample offset in the timeline
    std::size_t length = 0;
};

// CPU time summed over the calls to process; main resets it before each chain.
double cpuSeconds = 0;

// Runs one whole signal through a newly made processor, so nothing learned in one condition
// carries over to the next. `far` must be at least as long as `mic`, since both are read at the
// same offsets.
Signal process(const std::string& chain, const Signal& far, const Signal& mic, int hintMs) {
    auto voice = makeCandidate(chain);
    if (!voice) {
        std::fprintf(stderr, "no voice processing named %s\n", chain.c_str());
        std::exit(1);
    }
    voice->setEchoDelayHint(hintMs);
    Signal out;
    out.reserve(mic.size());
    const std::clock_t start = std::clock();
    for (std::size_t i = 0; i + VoiceProcessor::frameSize <= mic.size(); i += VoiceProcessor::frameSize) {
        // The far end goes in first, so the reference for a frame is already there when its
        // microphone samples are processed.
        voice->addFarEnd(far.data() + i, VoiceProcessor::frameSize, out);
        voice->processNear(mic.data() + i, VoiceProcessor::frameSize, out);
    }
    cpuSeconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    // Restores the microphone's length, so clip offsets and the level window stay valid even if
    // the processor gave fewer samples.
    out.resize(mic.size(), 0.0f);
    return out;
}

// Decodes each clip's stretch of `x` (with a little margin) and answers the word error rate.
double wordErrorRate(const Signal& x, const std::vector<Clip>& parts, const fs::path& dir,
                     const std::string& name) {
    const auto margin = static_cast<std::ptrdiff_t>(0.3 * rate);
    std::vector<Stretch> stretches;
    for (const auto& clip : parts) {
        const auto start = static_cast<std::ptrdiff_t>(clip.start);
        stretches.push_back({clip.reading.id, start - margin,
                             start + static_cast<std::ptrdiff_t>(clip.length) + margin});
    }
    const auto heard = recognize(x, stretches, dir / name);
    std::size_t errors = 0, words = 0;
    for (const auto& clip : parts) {
        const auto reference = split(clip.reading.words);
        // A clip without an answer counts as empty text, which makes each of its reference words
        // an error.
        const auto& text = heard.count(clip.reading.id) ? heard.at(clip.reading.id) : std::string();
        errors += editDistance(reference, split(text));
        words += reference.size();
        if (std::getenv("VEXA_BENCH_VERBOSE")) std::printf("    %-8s %s\n", name.c_str(), text.c_str());
    }
    // Errors are pooled over the clips, so long readings weigh more: 2 errors in 10 words and 3 in
    // 40 give 10 %. Inserted words can push the rate above 100 %.
    return 100.0 * static_cast<double>(errors) / static_cast<double>(words);
}

}  // namespace

int main(int argc, char** argv) {
    const double delayMs = argc > 1 ? std::atof(argv[1]) : 60;
    const int hintMs = argc > 2 ? std::atoi(argv[2]) : 50;

    std::vector<Clip> parts;
    for (auto& reading : readings()) parts.push_back({reading});
    Signal near(static_cast<std::size_t>(farAloneSeconds * rate), 0.0f);
    for (auto& clip : parts) {
        auto voice = readWav(readingPath(clip.reading), rate);
        // Brings each reader to the same speech level: a clip measuring -20 dBFS is scaled by
        // about 0.5 to reach -26.
        scale(voice, fromDb(nearRmsDbfs) / speechRms(voice, rate));
        // Taken before the samples are appended, so it is the index of the clip's first sample.
        clip.start = near.size();
        clip.length = voice.size();
        near.insert(near.end(), voice.begin(), voice.end());
        near.resize(near.size() + static_cast<std::size_t>(gapSeconds * rate), 0.0f);
    }
    const auto talking = readCommand(
        "espeak-ng -v en-us -s 165 --stdout \"Thanks everyone for joining. Let us start with the "
        "numbers for the last quarter, then move on to the hiring plan and the budget for next "
        "year. Sales grew in every region except the north, where two large customers delayed "
        "their orders until January. Marketing spent less than planned, and support closed more "
        "tickets than ever before.\" | sox -R -t wav - -t raw -e float -b 32 -c 1 -r " +
        std::to_string(rate) + " - norm -1 2>/dev/null");
    Signal far(near.size());
    // Repeats the synthetic speech over the whole timeline. readCommand exits on empty audio, so
    // the modulus is never zero.
    for (std::size_t i = 0; i < far.size(); ++i) far[i] = talking[i % talking.size()];
    const auto echoPath = room(speaker(far), delayMs);
    const double echoRms = speechRms(echoPath, rate);
    const auto roomNoise = noise(near.size());

    // The process id keeps runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("vexa-transcription." + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto farAloneEnd = static_cast<std::size_t>(farAloneSeconds * rate);
    // Echo reduction is measured from 10 s to the end of the lead-in at 18 s, which leaves the
    // adaptation before it out of the figure.
    const auto converged = static_cast<std::size_t>(10 * rate);

    auto micWith = [&](double echoDb) {
        Signal mic(near.size());
        // The echo level is relative to the near end: -10 dB puts it at -36 dBFS. Values of -200
        // and below switch the echo off entirely, which the -1000 passed for the near end alone
        // relies on.
        const double gain = echoDb <= -200 ? 0.0 : fromDb(nearRmsDbfs + echoDb) / echoRms;
        for (std::size_t i = 0; i < mic.size(); ++i) {
            mic[i] = static_cast<float>(near[i] + gain * echoPath[i] + roomNoise[i]);
        }
        return mic;
    };

    std::printf("room: echo path %.0f ms with reflections, soft-clipping speaker, noise %.0f dBFS, "
                "near end %.0f dBFS; delay hint %d ms\n", delayMs, noiseRmsDbfs, nearRmsDbfs, hintMs);
    const Signal silence(near.size(), 0.0f);
    const auto alone = micWith(-1000);
    const double echoDbs[] = {-20.0, -10.0};
    std::vector<Signal> mics;
    std::printf("raw microphone: near end alone WER %.1f %%", wordErrorRate(alone, parts, dir, "raw"));
    for (const double echoDb : echoDbs) {
        mics.push_back(micWith(echoDb));
        std::printf(", double talk at %+.0f dB %.1f %%", echoDb,
                    wordErrorRate(mics.back(), parts, dir, "raw" + std::to_string(mics.size())));
    }
    std::printf("\n");
    // min keeps the start inside argv when fewer than three entries are given; the range is then
    // empty and the default candidates run.
    std::vector<std::string> chains(argv + std::min(argc, 3), argv + argc);
    if (chains.empty()) chains = candidateNames();
    for (const auto& chain : chains) {
        cpuSeconds = 0;
        const double processedAlone = wordErrorRate(process(chain, silence, alone, hintMs), parts, dir, chain);
        std::printf("%s: near end alone WER %.1f %%", chain.c_str(), processedAlone);
        for (std::size_t k = 0; k < mics.size(); ++k) {
            const auto out = process(chain, far, mics[k], hintMs);
            const double processed = wordErrorRate(out, parts, dir, chain + std::to_string(k));
            std::printf("; echo %+.0f dB: double talk WER %.1f %% (%.2fx alone), far end alone %.1f dB down",
                        echoDbs[k], processed, processed / processedAlone,
                        toDb(rms(mics[k], converged, farAloneEnd) / rms(out, converged, farAloneEnd)));
            std::printf(" (%.1f dBFS)", toDb(rms(out, converged, farAloneEnd)));
        }
        // The 3 counts the passes timed per chain, one with the near end alone and one for each of
        // the two echo levels, so it has to change together with echoDbs.
        std::printf("; %.1f ms CPU per second\n", 1000 * cpuSeconds / (3.0 * near.size() / rate));
        // Shows each chain's line as soon as it is done, even when output goes to a file or pipe.
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
