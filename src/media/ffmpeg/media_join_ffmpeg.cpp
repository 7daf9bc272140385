#include "media/aac_file_writer.h"
#include "media/ffmpeg/decode_to_mono.h"
#include "media/media_join.h"

namespace vexa::media {
namespace {

JoinResult failed(const PlatformError& error) { return {JoinOutcome::failed, error}; }

}  // namespace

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

}  // namespace vexa::media
