/*
 * Turns float samples into an .m4a file by passing the packets the encoder completes straight on
 * to the file writer. close() comes last: it drains the encoder before it finishes the file.
 */
#include "media/aac_encoder.h"
#include "media/aac_file_writer.h"
#include "media/m4a_writer.h"

namespace vexa::media {

Result<std::unique_ptr<AacFileWriter>> AacFileWriter::create(const std::filesystem::path& path) {
    auto encoder = makeAacEncoder();
    if (!encoder) return tl::unexpected(encoder.error());
    // The file needs the decoder configuration from the start, so the encoder is made first; if
    // that fails, no file is created.
    auto file = createM4a(path, (*encoder)->decoderConfig());
    if (!file) return tl::unexpected(file.error());
    return std::unique_ptr<AacFileWriter>(
        new AacFileWriter(std::move(*encoder), std::move(*file)));
}

std::optional<PlatformError> AacFileWriter::write(const float* samples, std::size_t count) {
    std::vector<AacPacket> packets;
    if (auto error = encoder_->encode(samples, count, packets)) return error;
    return writeAll(packets);
}

std::optional<PlatformError> AacFileWriter::close() {
    std::vector<AacPacket> packets;
    if (auto error = encoder_->flush(packets)) return error;
    if (auto error = writeAll(packets)) return error;
    return file_->finish();
}

std::optional<PlatformError> AacFileWriter::writeAll(const std::vector<AacPacket>& packets) {
    for (const auto& packet : packets) {
        if (auto error = file_->write(packet)) return error;
    }
    return std::nullopt;
}

}  // namespace vexa::media
