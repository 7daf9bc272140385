/*
 * Moves audio between files and float samples through sox and ffmpeg pipes, measures levels, and
 * has pocketsphinx_batch transcribe parts of a signal. A caller takes clips from readings, loads
 * them with readWav, and hands a 16 kHz signal to recognize, which writes each stretch as a WAV
 * file, runs the decoder over them and collects its answers by id. Reference and heard text both
 * pass through lowerWords, so they can be compared word for word. Missing audio, missing
 * transcripts or a failed decoder end the program.
 */
#include "recognizer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vexa::bench {
namespace fs = std::filesystem;

namespace {

constexpr int recognizerRate = 16000;
const fs::path clips = "/usr/share/pocketsphinx/test/data/librivox";
const fs::path model = "/usr/share/pocketsphinx/model/en-us";

// The closing dash means standard output when these options follow an input file, as in readWav,
// and standard input when they come first, as in writeAudio.
std::string toFloat(int rate) {
    return " -t raw -e float -b 32 -c 1 -r " + std::to_string(rate) + " -";
}

// "<s> MR SMITH </s>" becomes "mister smith"; the test for "mr" has to follow the lowering to
// match.
std::string lowerWords(const std::string& text) {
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

}  // namespace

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

Signal readWav(const fs::path& path, int rate) {
    return readCommand("sox -R \"" + path.string() + "\"" + toFloat(rate) + " 2>/dev/null");
}

Signal readMedia(const fs::path& path, int rate) {
    return readCommand("ffmpeg -nostdin -v error -i \"" + path.string() + "\" -f f32le -ac 1 -ar " +
                       std::to_string(rate) + " -");
}

void writeAudio(const Signal& x, int rate, const fs::path& path, int toRate) {
    const std::string command = "sox -R" + toFloat(rate) + " -b 16 -r " + std::to_string(toRate) +
                                " \"" + path.string() + "\" 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "w");
    // pclose comes last because it waits for sox and answers its exit status, so the file is
    // finished once this passes.
    if (!pipe || fwrite(x.data(), sizeof(float), x.size(), pipe) != x.size() || pclose(pipe) != 0) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        std::exit(1);
    }
}

// Needs from <= to <= x.size(). An empty range divides by 1 instead of 0, and the tiny addend
// keeps the result above zero for ratios and logarithms.
double rms(const Signal& x, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, to - from))) + 1e-12;
}

// Block levels of 0.4, 0.3, 0.1 and 0 keep the first two and give sqrt((0.16 + 0.09) / 2), about
// 0.35. An incomplete last block is ignored, a signal shorter than one block gives 0, and `rate`
// must be at least 100 or the block length would be zero.
double speechRms(const Signal& x, int rate) {
    const auto block = static_cast<std::size_t>(rate / 100);
    std::vector<double> blocks;
    for (std::size_t i = 0; i + block <= x.size(); i += block)
        blocks.push_back(rms(x, i, i + block));
    std::sort(blocks.rbegin(), blocks.rend());
    double sum = 0;
    const std::size_t half = std::max<std::size_t>(1, blocks.size() / 2);
    for (std::size_t i = 0; i < half && i < blocks.size(); ++i) sum += blocks[i] * blocks[i];
    return std::sqrt(sum / static_cast<double>(half));
}

void scale(Signal& x, double gain) {
    for (auto& s : x) s = static_cast<float>(s * gain);
}

std::vector<Reading> readings() {
    std::vector<Reading> out;
    std::ifstream file(clips / "transcription");
    for (std::string line; std::getline(file, line);) {
        // The id stands in the last parentheses: "<s> GOOD DAY </s> (clip-1)" yields id "clip-1"
        // and words "good day".
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        out.push_back({line.substr(open + 1, close - open - 1), lowerWords(line.substr(0, open))});
    }
    if (out.empty()) {
        std::fprintf(stderr, "no readings in %s (pocketsphinx-testdata)\n", clips.c_str());
        std::exit(1);
    }
    return out;
}

fs::path readingPath(const Reading& reading) { return clips / (reading.id + ".wav"); }

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Longest common subsequence in a single row: "a b c" against "a c" gives 2. Before row[j] is
// overwritten its old value is saved, since the next column needs it as its diagonal.
std::size_t wordsFound(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::map<std::string, std::string> recognize(const Signal& x, const std::vector<Stretch>& stretches,
                                             const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream ctl(folder / "ctl");
    for (const auto& stretch : stretches) {
        const auto size = static_cast<std::ptrdiff_t>(x.size());
        const auto from = std::clamp<std::ptrdiff_t>(stretch.from, 0, size);
        // Using `from` as the lower bound keeps the length from going negative: -4800 to 8000 in a
        // signal of 5000 samples becomes 0 to 5000.
        const auto to = std::clamp<std::ptrdiff_t>(stretch.to, from, size);
        Signal part(x.begin() + from, x.begin() + to);
        // An empty stretch becomes 0.1 s of silence, so its id still has audio to decode.
        if (part.empty()) part.assign(recognizerRate / 10, 0.0f);
        writeAudio(part, recognizerRate, folder / (stretch.id + ".wav"), recognizerRate);
        ctl << stretch.id << "\n";
    }
    // Flushes the list to disk before the decoder, a separate process, reads it.
    ctl.close();
    const std::string command =
        "pocketsphinx_batch -ctl \"" + (folder / "ctl").string() + "\" -cepdir \"" +
        folder.string() + "\" -cepext .wav -adcin yes -adchdr 44" + " -hmm " +
        (model / "en-us").string() + " -lm " + (model / "en-us.lm.bin").string() + " -dict " +
        (model / "cmudict-en-us.dict").string() + " -hyp \"" + (folder / "hyp").string() +
        "\" -logfn /dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "pocketsphinx_batch failed\n");
        std::exit(1);
    }
    std::map<std::string, std::string> heard;
    std::ifstream hyp(folder / "hyp");
    for (std::string line; std::getline(hyp, line);) {
        const auto open = line.rfind('(');
        if (open == std::string::npos) continue;
        // A line reads as words, then "(id score)"; the id ends at the first space after the
        // parenthesis.
        const auto id = line.substr(open + 1, line.find(' ', open) - open - 1);
        heard[id] = lowerWords(line.substr(0, open));
    }
    return heard;
}

}  // namespace vexa::bench
