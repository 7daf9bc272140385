extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cstring>

#include "platform/aac.h"
#include "platform/linux/ffmpeg_util.h"

namespace vexa::platform {
namespace {

// libavformat's MP4 muxer in its .m4a flavour. A first packet at a negative time becomes an edit
// list that hides it; the index (moov) is written by finish(), so only a finished file plays.
class FfmpegM4aWriter final : public M4aWriter {
public:
    FfmpegM4aWriter(OutputContextPtr output, PacketPtr packet)
        : output_(std::move(output)), packet_(std::move(packet)) {}

    ~FfmpegM4aWriter() override {
        if (!finished_) finish();
    }

    std::optional<PlatformError> write(const AacPacket& packet) override {
        if (finished_) return ffmpegError(AVERROR(EINVAL));
        if (const int status = av_new_packet(packet_.get(), static_cast<int>(packet.data.size()));
            status < 0) {
            return ffmpegError(status);
        }
        std::memcpy(packet_->data, packet.data.data(), packet.data.size());
        packet_->pts = packet_->dts = packet.pts;
        packet_->duration = packet.duration;
        packet_->stream_index = 0;
        const int status = av_write_frame(output_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (status < 0) return ffmpegError(status);
        // Buffered writes report a full disk or a lost file only through the I/O context.
        if (output_->pb->error < 0) return ffmpegError(output_->pb->error);
        return std::nullopt;
    }

    std::optional<PlatformError> finish() override {
        if (finished_) return std::nullopt;
        finished_ = true;
        int status = av_write_trailer(output_.get());
        if (status >= 0 && output_->pb->error < 0) status = output_->pb->error;
        const int closed = avio_closep(&output_->pb);
        if (status >= 0 && closed < 0) status = closed;
        if (status < 0) return ffmpegError(status);
        return std::nullopt;
    }

private:
    OutputContextPtr output_;
    PacketPtr packet_;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<M4aWriter> createM4a(const std::filesystem::path& path,
                                     const std::vector<std::uint8_t>& decoderConfig,
                                     PlatformError& error) {
    silenceFfmpegLog();
    AVFormatContext* raw = nullptr;
    if (const int status = avformat_alloc_output_context2(&raw, nullptr, "ipod", path.c_str());
        status < 0) {
        error = ffmpegError(status);
        return nullptr;
    }
    OutputContextPtr output(raw);
    PacketPtr packet(av_packet_alloc());
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!packet || !stream) {
        error = ffmpegError(AVERROR(ENOMEM));
        return nullptr;
    }
    stream->time_base = AVRational{1, AacSettings::sampleRate};
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_AAC;
    parameters->profile = FF_PROFILE_AAC_LOW;
    parameters->sample_rate = AacSettings::sampleRate;
    parameters->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    parameters->bit_rate = AacSettings::bitRate;
    parameters->frame_size = AacSettings::frameSize;
    parameters->initial_padding = AacSettings::priming;
    parameters->extradata = static_cast<std::uint8_t*>(
        av_mallocz(decoderConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) {
        error = ffmpegError(AVERROR(ENOMEM));
        return nullptr;
    }
    std::memcpy(parameters->extradata, decoderConfig.data(), decoderConfig.size());
    parameters->extradata_size = static_cast<int>(decoderConfig.size());

    if (const int status = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE); status < 0) {
        error = ffmpegError(status);
        return nullptr;
    }
    // The edit list that trims priming and padding is written in the movie's timescale, 1 ms by
    // default, which would round a file's length up to 16 samples; count in samples instead.
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", AacSettings::sampleRate, 0);
    const int headerStatus = avformat_write_header(output.get(), &options);
    av_dict_free(&options);
    if (const int status = headerStatus; status < 0) {
        error = ffmpegError(status);
        return nullptr;
    }
    if (output->pb->error < 0) {
        error = ffmpegError(output->pb->error);
        return nullptr;
    }
    return std::make_unique<FfmpegM4aWriter>(std::move(output), std::move(packet));
}

}  // namespace vexa::platform
