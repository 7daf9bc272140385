#include <algorithm>
#include <cstring>

#include "media/aac_encoder.h"
#include "media/aac_file_writer.h"
#include "media/ffmpeg/audio_packets.h"
#include "media/ffmpeg/decode_to_mono.h"
#include "media/m4a_writer.h"
#include "media/media_join.h"

namespace vexa::media {
namespace {

struct Packet {
    std::vector<std::uint8_t> data;
    std::int64_t duration = 0;
};

JoinResult failed(const PlatformError& error) { return {JoinOutcome::failed, error}; }
JoinResult unsupported() { return {JoinOutcome::unsupported, {}}; }

bool isOurFormat(const AVCodecParameters& p) {
    return p.codec_id == AV_CODEC_ID_AAC && p.sample_rate == audio::speechRate &&
           p.ch_layout.nb_channels == 1 && p.extradata_size > 0;
}

}  // namespace

JoinResult copyJoin(const std::vector<std::filesystem::path>& parts,
                    const std::filesystem::path& output) {
    std::unique_ptr<M4aWriter> file;
    std::vector<std::uint8_t> config;
    std::optional<Packet> previous;
    std::int64_t pts = -AacSettings::priming;
    for (const auto& part : parts) {
        auto opened = AudioPackets::open(part);
        if (!opened) return failed(opened.error());
        const auto input = std::move(*opened);
        if (!isOurFormat(input->parameters())) return unsupported();
        if (!file) {
            config = input->decoderConfig();
            auto created = createM4a(output, config);
            if (!created) return failed(created.error());
            file = std::move(*created);
        } else if (input->decoderConfig() != config) {
            return unsupported();
        }
        bool first = true;
        while (const AVPacket* raw = input->next()) {
            Packet packet{{raw->data, raw->data + raw->size}, raw->duration};
            if (first && previous) {
                // A later part must begin with the previous part's last packet, its pre-roll,
                // which the previous part already gave; anything else would leave a gap.
                if (packet.data != previous->data) return unsupported();
                first = false;
                continue;
            }
            first = false;
            if (auto failure = file->write({packet.data, pts, packet.duration})) {
                return failed(*failure);
            }
            pts += packet.duration;
            previous = std::move(packet);
        }
    }
    if (!file) return unsupported();
    if (auto failure = file->finish()) return failed(*failure);
    return {};
}

JoinResult reencodeJoin(const std::vector<std::filesystem::path>& parts,
                        const std::filesystem::path& output) {
    auto created = AacFileWriter::create(output);
    if (!created) return failed(created.error());
    const auto writer = std::move(*created);
    // Each part streams from its decoder into the one encoder: nothing holds a whole part.
    const MonoSink encode = [&](const float* samples, std::size_t count) {
        return writer->write(samples, count);
    };
    for (const auto& part : parts) {
        if (auto failure = decodeToMono(part, encode)) return failed(*failure);
    }
    if (auto failure = writer->close()) return failed(*failure);
    return {};
}

Result<std::vector<float>> decodeAudioFile(const std::filesystem::path& path) {
    std::vector<float> samples;
    const auto failure = decodeToMono(path, [&](const float* piece, std::size_t count) {
        samples.insert(samples.end(), piece, piece + count);
        return std::optional<PlatformError>{};
    });
    if (failure) return tl::unexpected(*failure);
    return samples;
}

}  // namespace vexa::media
