/*
 * Decodes AAC packets to mono float samples with FFmpeg. open() hands the decoder the stream's
 * configuration, which raw packets do not carry; decode() then sends one packet and appends the
 * samples of the frames that come back. restart() drops the decoding state but keeps the opened
 * context.
 */
#include "media/ffmpeg/aac_packet_decoder.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "media/aac_encoder.h"

namespace vexa::media {

Result<std::unique_ptr<AacPacketDecoder>> AacPacketDecoder::open(
    const std::vector<std::uint8_t>& config) {
    silenceFfmpegLog();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) return tl::unexpected(ffmpegError(AVERROR_DECODER_NOT_FOUND));
    auto decoder = std::unique_ptr<AacPacketDecoder>(new AacPacketDecoder());
    decoder->context_.reset(avcodec_alloc_context3(codec));
    decoder->packet_.reset(av_packet_alloc());
    decoder->frame_.reset(av_frame_alloc());
    // FFmpeg wants zeroed padding after the configuration, as its readers may run past the end.
    // The context frees this buffer once it is assigned; until then the failure path has to.
    auto* extradata = static_cast<std::uint8_t*>(
        av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!decoder->context_ || !decoder->packet_ || !decoder->frame_ || !extradata) {
        av_free(extradata);
        return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    }
    std::memcpy(extradata, config.data(), config.size());
    AVCodecContext& context = *decoder->context_;
    context.extradata = extradata;
    context.extradata_size = static_cast<int>(config.size());
    context.sample_rate = audio::speechRate;
    context.ch_layout = AV_CHANNEL_LAYOUT_MONO;
    context.request_sample_fmt = AV_SAMPLE_FMT_FLTP;
    if (const int status = avcodec_open2(&context, codec, nullptr); status < 0) {
        return tl::unexpected(ffmpegError(status));
    }
    return decoder;
}

void AacPacketDecoder::restart() { avcodec_flush_buffers(context_.get()); }

std::optional<PlatformError> AacPacketDecoder::decode(std::span<const std::uint8_t> packet,
                                                      std::vector<float>& out) {
    // The packet is copied into a buffer with the padding FFmpeg requires, which the caller's span
    // need not have.
    if (const int status = av_new_packet(packet_.get(), static_cast<int>(packet.size()));
        status < 0) {
        return ffmpegError(status);
    }
    std::memcpy(packet_->data, packet.data(), packet.size());
    const int sent = avcodec_send_packet(context_.get(), packet_.get());
    // The decoder keeps its own reference if it needs one, so ours goes whether or not sending
    // succeeded.
    av_packet_unref(packet_.get());
    if (sent < 0) return ffmpegError(sent);
    while (avcodec_receive_frame(context_.get(), frame_.get()) >= 0) {
        // request_sample_fmt is only a request; the cast below would misread another format.
        if (frame_->format != AV_SAMPLE_FMT_FLTP) return ffmpegError(AVERROR_PATCHWELCOME);
        const auto* samples = reinterpret_cast<const float*>(frame_->extended_data[0]);
        out.insert(out.end(), samples, samples + frame_->nb_samples);
        av_frame_unref(frame_.get());
    }
    return std::nullopt;
}

}  // namespace vexa::media
