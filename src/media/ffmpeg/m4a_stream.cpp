extern "C" {
#include <libavutil/channel_layout.h>
}

#include <cerrno>
#include <cstring>

#include "media/aac_encoder.h"
#include "media/ffmpeg/m4a_stream.h"

namespace vexa::media {

// Must run before the header is written, and on an output without streams, since writeAacPacket
// sends its packets to stream 0.
std::optional<PlatformError> addAacStream(AVFormatContext* output,
                                          const std::vector<std::uint8_t>& decoderConfig) {
    // A stream without its configuration would be written, but no player could decode it.
    if (decoderConfig.empty()) return PlatformError{"le falta la configuración del audio", EINVAL};
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (!stream) return ffmpegError(AVERROR(ENOMEM));
    // One tick is one sample, so a packet of 1024 samples lasts 1024 ticks.
    stream->time_base = AVRational{1, audio::speechRate};
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_AAC;
    parameters->profile = FF_PROFILE_AAC_LOW;
    parameters->sample_rate = audio::speechRate;
    parameters->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    parameters->bit_rate = AacSettings::bitRate;
    parameters->frame_size = AacSettings::frameSize;
    parameters->initial_padding = AacSettings::priming;
    // FFmpeg may read a little past the end of extradata, so zeroed padding follows it, which
    // extradata_size leaves out. It comes from FFmpeg's allocator because the stream's parameters
    // own it and free it.
    parameters->extradata = static_cast<std::uint8_t*>(
        av_mallocz(decoderConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!parameters->extradata) return ffmpegError(AVERROR(ENOMEM));
    std::memcpy(parameters->extradata, decoderConfig.data(), decoderConfig.size());
    parameters->extradata_size = static_cast<int>(decoderConfig.size());
    return std::nullopt;
}

// The caller frees the dictionary with av_dict_free, also after avformat_write_header, which can
// leave unused options in it.
AVDictionary* m4aOptions() {
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", audio::speechRate, 0);
    return options;
}

// Copies data into a buffer of the packet's own, then releases it whether or not the write
// succeeded, so one packet can serve call after call.
int writeAacPacket(AVFormatContext* output, AVPacket* packet, const std::uint8_t* data,
                   std::size_t size, std::int64_t pts, std::int64_t duration) {
    if (const int status = av_new_packet(packet, static_cast<int>(size)); status < 0) {
        return status;
    }
    std::memcpy(packet->data, data, size);
    // AAC frames are decoded in the order they play, so both times are equal.
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    packet->stream_index = 0;
    const int status = av_write_frame(output, packet);
    av_packet_unref(packet);
    return status;
}

}  // namespace vexa::media
