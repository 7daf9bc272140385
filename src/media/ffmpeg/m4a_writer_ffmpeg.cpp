#include "media/aac_encoder.h"
#include "media/ffmpeg/ffmpeg_files.h"
#include "media/ffmpeg/m4a_stream.h"
#include "media/m4a_writer.h"

namespace vexa::media {
namespace {

// libavformat's MP4 muxer in its .m4a flavour. A first packet at a negative time becomes an edit
// list that hides it; the index (moov) is written by finish(), so only a finished file plays.
class FfmpegM4aWriter final : public M4aWriter {
public:
    FfmpegM4aWriter(std::unique_ptr<OutputFile> output, PacketPtr packet)
        : output_(std::move(output)), packet_(std::move(packet)) {}

    ~FfmpegM4aWriter() override {
        if (!finished_) finish();
    }

    std::optional<PlatformError> write(const AacPacket& packet) override {
        if (finished_) return ffmpegError(AVERROR(EINVAL));
        AVFormatContext* context = output_->context();
        if (const int status = writeAacPacket(context, packet_.get(), packet.data.data(),
                                              packet.data.size(), packet.pts, packet.duration);
            status < 0) {
            return ffmpegError(status);
        }
        end_ = packet.pts + packet.duration;
        // Buffered writes report a full disk or a lost file only through the I/O context.
        if (context->pb->error < 0) return ffmpegError(context->pb->error);
        return std::nullopt;
    }

    std::optional<PlatformError> finish() override {
        if (finished_) return std::nullopt;
        finished_ = true;
        AVFormatContext* context = output_->context();
        int status = av_write_trailer(context);
        if (status >= 0) avio_flush(context->pb);
        if (status >= 0 && context->pb->error < 0) status = context->pb->error;
        if (status < 0) return ffmpegError(status);
        frames_ = std::max<std::int64_t>(end_, 0);
        return std::nullopt;
    }

    bool fileExists() const override { return true; }
    // Never looked for: a regular file is written in place, and its name is not watched.
    std::int64_t confirmedEnd() const override { return end_; }
    std::int64_t framesInFile() const override { return frames_; }

private:
    std::unique_ptr<OutputFile> output_;
    PacketPtr packet_;
    bool finished_ = false;
    std::int64_t end_ = 0;
    std::int64_t frames_ = 0;
};

}  // namespace

Result<std::unique_ptr<M4aWriter>> createM4a(const std::filesystem::path& path,
                                             const std::vector<std::uint8_t>& decoderConfig) {
    auto created = OutputFile::create(path, "ipod", OutputFile::Existing::replace);
    if (!created) return tl::unexpected(created.error());
    auto output = std::move(*created);
    PacketPtr packet(av_packet_alloc());
    if (!packet) return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    // The muxer would hand every packet to the kernel on its own (a write call per 64 ms of
    // audio); a regular file plays only once finished, so its writes can wait for a full buffer.
    output->context()->flush_packets = 0;
    if (auto failure = addAacStream(output->context(), decoderConfig)) {
        return tl::unexpected(*failure);
    }
    AVDictionary* options = m4aOptions();
    const int status = avformat_write_header(output->context(), &options);
    av_dict_free(&options);
    if (status < 0) return tl::unexpected(ffmpegError(status));
    return std::make_unique<FfmpegM4aWriter>(std::move(output), std::move(packet));
}

}  // namespace vexa::media
