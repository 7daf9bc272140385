// Levels of vexa-mic's chunks against a raw 16 kHz s16le recording of the same microphone, over
// the phases of bench/room-echo: far end alone, near end alone, both.
//   build/vexa-bench-chunks <vexa-mic output> <raw microphone> <delay-ms> <near alone from>
//                           <near over far from> <near length>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<double> samplesOfChunks(const std::string& bytes) {
    std::vector<double> out;
    for (std::size_t offset = 0; offset + 8 <= bytes.size();) {
        std::uint32_t length;
        std::memcpy(&length, bytes.data() + offset, 4);
        if (offset + 8 + length > bytes.size()) break;
        for (std::size_t i = 0; i < length / 2; ++i) {
            std::int16_t s;
            std::memcpy(&s, bytes.data() + offset + 8 + 2 * i, 2);
            out.push_back(s / 32768.0);
        }
        offset += 8 + length;
    }
    return out;
}

std::vector<double> rawSamples(const std::string& bytes) {
    std::vector<double> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + 2 * i, 2);
        out[i] = s / 32768.0;
    }
    return out;
}

double levelDb(const std::vector<double>& x, double from, double to) {
    double sum = 0;
    std::size_t n = 0;
    for (auto i = static_cast<std::size_t>(from * 16000); i < x.size() && i < to * 16000; ++i, ++n) {
        sum += x[i] * x[i];
    }
    return 10 * std::log10(sum / std::max<std::size_t>(n, 1) + 1e-12);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) return 2;
    const double alone = std::atof(argv[4]);
    const double both = std::atof(argv[5]);
    const double length = std::atof(argv[6]);
    const auto processed = samplesOfChunks(slurp(argv[1]));
    const auto raw = rawSamples(slurp(argv[2]));
    std::printf("echo path %s ms at -6 dB, and a reflection 45 ms later at -16 dB\n", argv[3]);
    std::printf("echo removed, far end alone (5-11 s):        %5.1f dB\n",
                levelDb(raw, 5, 11) - levelDb(processed, 5, 11));
    // The same words, spoken alone and over the far end; the adaptive gain's share of the level
    // change shows in the near-alone figure.
    std::printf("near end alone, level change:                %+5.1f dB\n",
                levelDb(processed, alone, alone + length) - levelDb(raw, alone, alone + length));
    std::printf("both talking, near end against near alone:   %+5.1f dB\n",
                levelDb(processed, both, both + length) - levelDb(processed, alone, alone + length));
}
