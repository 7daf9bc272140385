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
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/voice_processor.h"
#include "voice_candidates.h"

using vexa::audio::VoiceProcessor;
namespace fs = std::filesystem;

namespace {

constexpr int rate = vexa::audio::speechRate;
constexpr int recognizerRate = 16000;
const fs::path clips = "/usr/share/pocketsphinx/test/data/librivox";
const fs::path model = "/usr/share/pocketsphinx/model/en-us";
constexpr double farAloneSeconds = 18;
constexpr double gapSeconds = 1;
constexpr double nearRmsDbfs = -26;
constexpr double noiseRmsDbfs = -50;

using Signal = std::vector<float>;

Signal readCommand(const std::string& command) {
    Signal out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        float buffer[4096];
        for (std::size_t n; (n = fread(buffer, sizeof(float), 4096, pipe)) > 0;) {
            out.insert(out.end(), buffer, buffer + n);
        }
        pclose(pipe);
    }
    if (out.empty()) {
        std::fprintf(stderr, "no audio from: %s\n", command.c_str());
        std::exit(1);
    }
    return out;
}

const std::string toFloat = " -t raw -e float -b 32 -c 1 -r " + std::to_string(rate) + " -";

Signal readWav(const fs::path& path) {
    return readCommand("sox -R \"" + path.string() + "\"" + toFloat + " 2>/dev/null");
}

double rms(const Signal& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / std::max<std::size_t>(1, to - from)) + 1e-12;
}

// RMS over the loudest half of 10 ms blocks: the level of the speech, not of its pauses.
double speechRms(const Signal& x) {
    std::vector<double> blocks;
    for (std::size_t i = 0; i + rate / 100 <= x.size(); i += rate / 100) {
        blocks.push_back(rms(x, i, i + rate / 100));
    }
    std::sort(blocks.rbegin(), blocks.rend());
    double sum = 0;
    const std::size_t half = std::max<std::size_t>(1, blocks.size() / 2);
    for (std::size_t i = 0; i < half; ++i) sum += blocks[i] * blocks[i];
    return std::sqrt(sum / half);
}

double fromDb(double db) { return std::pow(10.0, db / 20); }
double toDb(double ratio) { return 20 * std::log10(ratio); }

void scale(Signal& x, double gain) {
    for (auto& s : x) s = static_cast<float>(s * gain);
}

// A small speaker driven near its limit: soft clipping that leaves quiet sounds linear.
Signal speaker(const Signal& far) {
    Signal out(far.size());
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
        const auto offset = static_cast<std::size_t>((delayMs + tap.ms) * rate / 1000);
        for (std::size_t i = offset; i < played.size(); ++i) out[i] += static_cast<float>(tap.gain * played[i - offset]);
    }
    return out;
}

Signal noise(std::size_t length) {
    Signal out(length);
    std::uint32_t state = 12345;
    const double gain = fromDb(noiseRmsDbfs) * std::sqrt(3.0);
    for (auto& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(gain * (static_cast<double>(state) / 2147483648.0 - 1.0));
    }
    return out;
}

struct Clip {
    std::string id;
    std::string words;
    std::size_t start = 0;  // sample offset in the timeline
    std::size_t length = 0;
};

std::string lowerWords(std::string text) {
    std::string out;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        if (word == "<s>" || word == "</s>" || word.front() == '(') continue;
        std::transform(word.begin(), word.end(), word.begin(), ::tolower);
        if (word == "mr") word = "mister";
        out += (out.empty() ? "" : " ") + word;
    }
    return out;
}

std::vector<Clip> readClips() {
    std::vector<Clip> out;
    std::ifstream file(clips / "transcription");
    for (std::string line; std::getline(file, line);) {
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        out.push_back({line.substr(open + 1, close - open - 1), lowerWords(line.substr(0, open))});
    }
    return out;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

double cpuSeconds = 0;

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
        voice->addFarEnd(far.data() + i, VoiceProcessor::frameSize, out);
        voice->processNear(mic.data() + i, VoiceProcessor::frameSize, out);
    }
    cpuSeconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    out.resize(mic.size(), 0.0f);
    return out;
}

void writeRecognizerWav(const Signal& x, std::size_t from, std::size_t to, const fs::path& path) {
    const std::string command = "sox -R -t raw -e float -b 32 -c 1 -r " + std::to_string(rate) +
                                " - -b 16 -r " + std::to_string(recognizerRate) + " \"" +
                                path.string() + "\" 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    fwrite(x.data() + from, sizeof(float), to - from, pipe);
    pclose(pipe);
}

// Decodes each clip's stretch of `x` (with a little margin) and answers the word error rate.
double wordErrorRate(const Signal& x, const std::vector<Clip>& parts, const fs::path& dir, const std::string& name) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    std::ofstream ctl(folder / "ctl");
    const auto margin = static_cast<std::size_t>(0.3 * rate);
    for (const auto& clip : parts) {
        writeRecognizerWav(x, clip.start - margin, std::min(x.size(), clip.start + clip.length + margin),
                           folder / (clip.id + ".wav"));
        ctl << clip.id << "\n";
    }
    ctl.close();
    const std::string command = "pocketsphinx_batch -ctl \"" + (folder / "ctl").string() +
                                "\" -cepdir \"" + folder.string() + "\" -cepext .wav -adcin yes -adchdr 44" +
                                " -hmm " + (model / "en-us").string() + " -lm " +
                                (model / "en-us.lm.bin").string() + " -dict " +
                                (model / "cmudict-en-us.dict").string() + " -hyp \"" +
                                (folder / "hyp").string() + "\" -logfn /dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "pocketsphinx_batch failed\n");
        std::exit(1);
    }
    std::map<std::string, std::string> heard;
    std::ifstream hyp(folder / "hyp");
    for (std::string line; std::getline(hyp, line);) {
        const auto open = line.rfind('(');
        const auto id = line.substr(open + 1, line.find(' ', open) - open - 1);
        heard[id] = lowerWords(line.substr(0, open));
    }
    std::size_t errors = 0, words = 0;
    for (const auto& clip : parts) {
        const auto reference = split(clip.words);
        errors += editDistance(reference, split(heard[clip.id]));
        words += reference.size();
        if (std::getenv("VEXA_BENCH_VERBOSE")) std::printf("    %-8s %s\n", name.c_str(), heard[clip.id].c_str());
    }
    return 100.0 * static_cast<double>(errors) / static_cast<double>(words);
}

}  // namespace

int main(int argc, char** argv) {
    const double delayMs = argc > 1 ? std::atof(argv[1]) : 60;
    const int hintMs = argc > 2 ? std::atoi(argv[2]) : 50;

    auto parts = readClips();
    Signal near(static_cast<std::size_t>(farAloneSeconds * rate), 0.0f);
    for (auto& clip : parts) {
        auto voice = readWav(clips / (clip.id + ".wav"));
        scale(voice, fromDb(nearRmsDbfs) / speechRms(voice));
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
        "tickets than ever before.\" | sox -R -t wav -" + toFloat + " norm -1 2>/dev/null");
    Signal far(near.size());
    for (std::size_t i = 0; i < far.size(); ++i) far[i] = talking[i % talking.size()];
    const auto echoPath = room(speaker(far), delayMs);
    const double echoRms = speechRms(echoPath);
    const auto roomNoise = noise(near.size());

    const fs::path dir = fs::temp_directory_path() / ("vexa-transcription." + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto farAloneEnd = static_cast<std::size_t>(farAloneSeconds * rate);
    const auto converged = static_cast<std::size_t>(10 * rate);

    auto micWith = [&](double echoDb) {
        Signal mic(near.size());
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
        std::printf("; %.1f ms CPU per second\n", 1000 * cpuSeconds / (3.0 * near.size() / rate));
        std::fflush(stdout);
    }
    fs::remove_all(dir);
    return 0;
}
