#include "media/ffmpeg/decode_to_mono.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <limits>
#include <vector>

#include "media/aac_encoder.h"
#include "media/ffmpeg/audio_packets.h"

namespace vexa::media {
namespace {

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Passes on at most `limit` samples: the rest is the last packet's padding.
class LimitedSink {
public:
    LimitedSink(const MonoSink& sink, std::int64_t limit) : sink_(sink), remaining_(limit) {}

    std::optional<PlatformError> take(const float* samples, std::size_t count) {
        const auto kept = std::min<std::int64_t>(static_cast<std::int64_t>(count), remaining_);
        if (kept <= 0) return std::nullopt;
        remaining_ -= kept;
        return sink_(samples, static_cast<std::size_t>(kept));
    }

private:
    const MonoSink& sink_;
    std::int64_t remaining_;
};

// Any sample format, channel layout and rate in; 16 kHz mono float out. The channels are
// averaged (libswresample's own downmix adds them at -3 dB each, which can clip), and the
// filter is the one our live resampler uses, for the same freedom from aliases.
SwrPtr makeConverter(const AVFrame& frame) {
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, audio::speechRate,
                            const_cast<AVChannelLayout*>(&frame.ch_layout),
                            static_cast<AVSampleFormat>(frame.format),
                            frame.sample_rate, 0, nullptr) < 0) {
        return nullptr;
    }
    SwrPtr converter(raw);
    av_opt_set_int(raw, "filter_size", 64, 0);
    av_opt_set_double(raw, "cutoff", 0.92, 0);
    const int channels = frame.ch_layout.nb_channels;
    const std::vector<double> average(static_cast<std::size_t>(channels), 1.0 / channels);
    if (swr_set_matrix(raw, average.data(), channels) < 0 || swr_init(raw) < 0) return nullptr;
    return converter;
}

// Converts decoded frames as they come. Room is made for everything a call can give, and the
// filter is drained at the end (and before a change of format), so no sample is left behind.
class MonoConverter {
public:
    explicit MonoConverter(LimitedSink& out) : out_(out) {}

    // A frame in a format no converter takes (a damaged packet's) ends the file's audio there.
    std::optional<PlatformError> take(const AVFrame& frame) {
        if (frame.nb_samples <= 0 || ended_) return std::nullopt;
        if (!sameFormat(frame)) {
            if (auto failure = drain()) return failure;
            converter_ = frame.ch_layout.nb_channels > 0 ? makeConverter(frame) : nullptr;
            if (!converter_) {
                ended_ = true;
                return std::nullopt;
            }
            format_ = frame.format;
            rate_ = frame.sample_rate;
            av_channel_layout_uninit(&layout_);
            av_channel_layout_copy(&layout_, &frame.ch_layout);
        }
        const int room = swr_get_out_samples(converter_.get(), frame.nb_samples);
        if (room < 0) return ffmpegError(room);
        return convert(const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples,
                       room);
    }

    std::optional<PlatformError> drain() {
        if (!converter_) return std::nullopt;
        constexpr int piece = 4096;
        for (;;) {
            int produced = 0;
            if (auto failure = convert(nullptr, 0, piece, &produced)) return failure;
            if (produced == 0) return std::nullopt;
        }
    }

    ~MonoConverter() { av_channel_layout_uninit(&layout_); }

private:
    bool sameFormat(const AVFrame& frame) const {
        return converter_ && frame.format == format_ && frame.sample_rate == rate_ &&
               av_channel_layout_compare(&frame.ch_layout, &layout_) == 0;
    }

    std::optional<PlatformError> convert(const std::uint8_t** input, int count, int room,
                                         int* producedOut = nullptr) {
        buffer_.resize(static_cast<std::size_t>(std::max(room, 1)));
        auto* output = reinterpret_cast<std::uint8_t*>(buffer_.data());
        const int produced = swr_convert(converter_.get(), &output, room, input, count);
        if (produced < 0) return ffmpegError(produced);
        if (producedOut) *producedOut = produced;
        return out_.take(buffer_.data(), static_cast<std::size_t>(produced));
    }

    LimitedSink& out_;
    bool ended_ = false;
    SwrPtr converter_;
    int format_ = -1;
    int rate_ = 0;
    AVChannelLayout layout_{};
    std::vector<float> buffer_;
};

// The length of the stream's audio at 16 kHz; unlimited when the file does not say.
std::int64_t lengthAtOutputRate(const AVStream& stream) {
    if (stream.duration == AV_NOPTS_VALUE || stream.duration < 0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return av_rescale_q(stream.duration, stream.time_base, AVRational{1, audio::speechRate});
}

// Hands every frame the decoder has ready to `converter`.
std::optional<PlatformError> receiveFrames(AVCodecContext& decoder, AVFrame& frame,
                                           MonoConverter& converter) {
    while (avcodec_receive_frame(&decoder, &frame) >= 0) {
        auto failure = converter.take(frame);
        av_frame_unref(&frame);
        if (failure) return failure;
    }
    return std::nullopt;
}

}  // namespace

Result<CodecContextPtr> openDecoder(const AVCodecParameters& parameters) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    CodecContextPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder) {
        return tl::unexpected(ffmpegError(codec ? AVERROR(ENOMEM) : AVERROR_DECODER_NOT_FOUND));
    }
    avcodec_parameters_to_context(decoder.get(), &parameters);
    if (const int status = avcodec_open2(decoder.get(), codec, nullptr); status < 0) {
        return tl::unexpected(ffmpegError(status));
    }
    return decoder;
}

std::optional<PlatformError> decodeToMono(const std::filesystem::path& path, const MonoSink& sink) {
    auto opened = AudioPackets::open(path);
    if (!opened) return opened.error();
    const auto input = std::move(*opened);
    auto openedDecoder = openDecoder(input->parameters());
    if (!openedDecoder) return openedDecoder.error();
    const auto decoder = std::move(*openedDecoder);
    FramePtr frame(av_frame_alloc());
    if (!frame) return ffmpegError(AVERROR(ENOMEM));

    LimitedSink out(sink, lengthAtOutputRate(*input->stream()));
    MonoConverter converter(out);
    while (const AVPacket* packet = input->next()) {
        // A packet the decoder refuses is skipped, like one cut short by a killed writer.
        if (avcodec_send_packet(decoder.get(), packet) < 0) continue;
        if (auto failure = receiveFrames(*decoder, *frame, converter)) return failure;
    }
    avcodec_send_packet(decoder.get(), nullptr);
    if (auto failure = receiveFrames(*decoder, *frame, converter)) return failure;
    return converter.drain();
}

}  // namespace vexa::media
