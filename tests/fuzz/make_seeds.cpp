// Writes the fuzz targets' seed corpora into the folder given: short parts made by the
// recorder's own encoder and writers, cut as a recording cuts them (each later part starting
// with the previous part's last packet as pre-roll), closed or left open as by a kill.
// Usage: vexa-fuzz-seeds <tests/fuzz/seeds>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "fuzz_support.h"
#include "media/aac_encoder.h"
#include "media/m4a_writer.h"

using namespace vexa;
namespace fs = std::filesystem;

namespace {

using Packets = std::vector<media::AacPacket>;

struct Stream {
    std::vector<std::uint8_t> config;
    Packets packets;
};

// Something like a voice: a wandering pitch with its harmonics, rising and falling in level.
Stream encode(double seconds, double pitch) {
    auto encoder = media::makeAacEncoder().value_or(nullptr);
    if (!encoder) fuzz::broken("the encoder opens");
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    double phase = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        phase += 2 * std::numbers::pi * pitch * (1 + 0.2 * std::sin(2 * std::numbers::pi * 3 * t)) /
                 16000;
        const double level = 0.3 * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 4 * t));
        samples[i] = static_cast<float>(
            level * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)));
    }
    Stream stream{encoder->decoderConfig(), {}};
    encoder->encode(samples.data(), samples.size(), stream.packets);
    encoder->flush(stream.packets);
    return stream;
}

// Packets [from, to) of the stream as one part: from the first one on, a part's times start
// at -1024, the hidden priming or pre-roll.
Packets cut(const Packets& packets, std::size_t from, std::size_t to) {
    Packets part;
    std::int64_t pts = -media::AacSettings::priming;
    if (from > 0) --from;  // the pre-roll
    for (std::size_t i = from; i < std::min(to, packets.size()); ++i) {
        part.push_back(packets[i]);
        part.back().pts = pts;
        pts += packets[i].duration;
    }
    return part;
}

// A part as the recorder writes it; `open` leaves it in fragments, as a kill does.
std::string part(const Stream& stream, const Packets& packets, bool open) {
    const auto writing = fs::temp_directory_path() / "vexa-fuzz-seed.m4a";
    fs::remove(writing);
    auto writer = media::createCrashSafeM4a(writing, stream.config).value_or(nullptr);
    if (!writer) fuzz::broken("the part writer opens");
    for (const auto& packet : packets) writer->write(packet);
    std::string bytes;
    if (open) bytes = fuzz::readFile(writing);
    writer->finish();
    if (!open) bytes = fuzz::readFile(writing);
    fs::remove(writing);
    return bytes;
}

void save(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

std::string folder(const std::vector<std::string>& parts) {
    std::string input;
    for (const auto& one : parts)
        input += (input.empty() ? "" : std::string(fuzz::partSeparator)) + one;
    return input;
}

std::string decoderInput(const Stream& stream, std::size_t count) {
    std::string input(1, static_cast<char>(stream.config.size()));
    input.append(stream.config.begin(), stream.config.end());
    for (std::size_t i = 0; i < std::min(count, stream.packets.size()); ++i) {
        const auto& data = stream.packets[i].data;
        input += static_cast<char>(data.size() >> 8);
        input += static_cast<char>(data.size() & 0xff);
        input.append(data.begin(), data.end());
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <seeds folder>\n", argv[0]);
        return 1;
    }
    const fs::path seeds = argv[1];
    // 16 packets are a second.
    const auto meeting = encode(3.0, 180);
    const auto other = encode(0.8, 240);  // another recording, started anew
    const auto& all = meeting.packets;
    const auto first = part(meeting, cut(all, 0, 14), false);
    const auto second = part(meeting, cut(all, 14, 28), false);
    const auto last = part(meeting, cut(all, 28, all.size()), true);
    const auto openFirst = part(meeting, cut(all, 0, 26), true);
    const auto fresh = part(other, cut(other.packets, 0, other.packets.size()), false);

    save(seeds / "part_reader/closed", first);
    save(seeds / "part_reader/closed-with-pre-roll", second);
    save(seeds / "part_reader/open", openFirst);

    save(seeds / "aac_decoder/first-packets", decoderInput(meeting, 8));

    save(seeds / "merge/one-closed", folder({first}));
    save(seeds / "merge/one-open", folder({openFirst}));
    save(seeds / "merge/three-of-one-recording", folder({first, second, last}));
    save(seeds / "merge/two-recordings", folder({first, fresh}));

    save(seeds / "repair/open", openFirst);
    save(seeds / "repair/open-with-pre-roll", last);
    return 0;
}
