// The AAC decoder behind every read of a part, fed straight: the input is a decoder
// configuration and raw packets, stored in a well-formed .m4a by our writer and decoded back as
// the merge decodes a part. Input: one byte N, N bytes of configuration, then packets, each a
// two-byte big-endian length and its bytes. Decoding the same file twice gives the same samples
// (a decoder reading memory it never wrote would not).
#include <cstring>

#include "fuzz_support.h"
#include "media/m4a_writer.h"
#include "support/decoded_audio.h"

using namespace vexa;

namespace {

struct Stream {
    std::vector<std::uint8_t> config;
    std::vector<media::AacPacket> packets;
};

Stream parse(fuzz::Bytes input) {
    Stream stream;
    if (input.empty()) return stream;
    const std::size_t configSize = std::min<std::size_t>(input[0], input.size() - 1);
    stream.config.assign(input.begin() + 1, input.begin() + 1 + configSize);
    input = input.subspan(1 + configSize);
    std::int64_t pts = -media::AacSettings::priming;
    while (input.size() >= 2) {
        const std::size_t length =
            std::min<std::size_t>((input[0] << 8) | input[1], input.size() - 2);
        if (length == 0) {
            input = input.subspan(2);
            continue;
        }
        media::AacPacket packet;
        packet.data.assign(input.begin() + 2, input.begin() + 2 + length);
        packet.pts = pts;
        packet.duration = media::AacSettings::frameSize;
        pts += packet.duration;
        stream.packets.push_back(std::move(packet));
        input = input.subspan(2 + length);
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto stream = parse({data, size});
    // The writer's own fault with an empty configuration is the repair target's to find: a part
    // without one reaches it from the disk; here it would hide the decoder behind it. The
    // encoder never makes an empty configuration or packet.
    if (stream.config.empty()) return 0;
    const auto file = fuzz::freshFolder("decoder") / "parte-0001.m4a";
    auto created = media::createM4a(file, stream.config);
    if (!created) return 0;
    for (const auto& packet : stream.packets) {
        if ((*created)->write(packet)) return 0;
    }
    if ((*created)->finish()) return 0;
    created->reset();

    const auto first = vexa::testing::decodeAudioFile(file);
    const auto second = vexa::testing::decodeAudioFile(file);
    fuzz::require(first.has_value() == second.has_value(), "a file decodes the same way twice");
    if (first) {
        fuzz::require(first->size() == second->size() &&
                          (first->empty() || std::memcmp(first->data(), second->data(),
                                                         first->size() * sizeof(float)) == 0),
                      "a file decodes to the same samples twice");
    }
    return 0;
}
