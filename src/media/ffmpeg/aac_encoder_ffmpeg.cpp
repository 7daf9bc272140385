extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>

#include "media/aac_encoder.h"
#include "media/ffmpeg/ffmpeg_util.h"

namespace vexa::media {
namespace {

constexpr int fastCoderBitRate = 30000;
// What is asked for, in bits per second, not what comes out: 20000 here yields the roughly 22
// kbit/s stated for AacWeight::light.
constexpr int lightBitRate = 20000;

struct FifoDeleter {
    void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// FFmpeg's native AAC encoder. It takes exactly 1024 samples a frame (the last one may be
// shorter), so samples wait in a FIFO until a frame is full. Frames carry monotonic sample times,
// which the encoder turns into packet times that start at -1024 for the priming.
class FfmpegAacEncoder final : public AacEncoder {
public:
    // The context must already be open, because opening it fills the extradata. config_ copies
    // from the member context_, as the parameter has been moved from by then; this relies on
    // context_ being declared before config_.
    FfmpegAacEncoder(CodecContextPtr context, FramePtr frame, PacketPtr packet,
                     std::unique_ptr<AVAudioFifo, FifoDeleter> fifo)
        : context_(std::move(context)),
          frame_(std::move(frame)),
          packet_(std::move(packet)),
          fifo_(std::move(fifo)),
          config_(context_->extradata, context_->extradata + context_->extradata_size) {}

    // Cuts the input at frame boundaries. With 1000 samples held, a call with 1100 takes 24 to
    // complete a frame, then 1024 for a second one, and leaves 52 held for the next call.
    std::optional<PlatformError> encode(const float* samples, std::size_t count,
                                        std::vector<AacPacket>& packets) override {
        while (count > 0) {
            const auto room = static_cast<std::size_t>(AacSettings::frameSize -
                                                       av_audio_fifo_size(fifo_.get()));
            const auto taken = std::min(count, room);
            // The FIFO takes an array of non-const channel pointers, here just one for mono;
            // writing to the FIFO only reads through it, so the cast does not expose the caller's
            // samples to change.
            void* data = const_cast<float*>(samples);
            if (av_audio_fifo_write(fifo_.get(), &data, static_cast<int>(taken)) < 0) {
                return ffmpegError(AVERROR(ENOMEM));
            }
            samples += taken;
            count -= taken;
            if (av_audio_fifo_size(fifo_.get()) == AacSettings::frameSize) {
                if (auto error = sendFrame(AacSettings::frameSize, packets)) return error;
            }
        }
        return std::nullopt;
    }

    // Sends the remainder as a short last frame, if there is one, then a null frame that makes the
    // encoder give up what it still holds. After that it accepts no more frames, so encode() must
    // not follow.
    std::optional<PlatformError> flush(std::vector<AacPacket>& packets) override {
        if (const int held = av_audio_fifo_size(fifo_.get()); held > 0) {
            if (auto error = sendFrame(held, packets)) return error;
        }
        if (const int status = avcodec_send_frame(context_.get(), nullptr); status < 0) {
            return ffmpegError(status);
        }
        return receive(packets);
    }

    const std::vector<std::uint8_t>& decoderConfig() const override { return config_; }

private:
    std::optional<PlatformError> sendFrame(int samples, std::vector<AacPacket>& packets) {
        frame_->nb_samples = samples;
        // The encoder may still hold a reference to the buffer of the frame sent before; writing
        // into it would change audio not yet encoded. This step may replace the data pointers, so
        // it has to come before the FIFO is read into them.
        if (const int status = av_frame_make_writable(frame_.get()); status < 0) {
            return ffmpegError(status);
        }
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame_->data), samples);
        // The time base is one sample, so full frames are stamped 0, 1024, 2048 and so on.
        frame_->pts = nextPts_;
        nextPts_ += samples;
        if (const int status = avcodec_send_frame(context_.get(), frame_.get()); status < 0) {
            return ffmpegError(status);
        }
        return receive(packets);
    }

    // One frame in may give no packet or several, so this reads until the encoder wants more input
    // (EAGAIN) or, after flush(), has nothing left (EOF). Neither is an error.
    std::optional<PlatformError> receive(std::vector<AacPacket>& packets) {
        for (;;) {
            const int status = avcodec_receive_packet(context_.get(), packet_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return std::nullopt;
            if (status < 0) return ffmpegError(status);
            // The bytes are copied out because packet_ is reused for the next one.
            packets.push_back({std::vector<std::uint8_t>(packet_->data,
                                                         packet_->data + packet_->size),
                               packet_->pts, packet_->duration});
            av_packet_unref(packet_.get());
        }
    }

    CodecContextPtr context_;
    FramePtr frame_;
    PacketPtr packet_;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo_;
    std::vector<std::uint8_t> config_;
    std::int64_t nextPts_ = 0;
};

}  // namespace

Result<std::unique_ptr<AacEncoder>> makeAacEncoder(AacWeight weight) {
    silenceFfmpegLog();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        return tl::unexpected(ffmpegError(AVERROR_ENCODER_NOT_FOUND));
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!context || !frame || !packet) {
        return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    }
    // Planar float with one channel is laid out like a plain float array, so the callers' samples
    // go in without conversion.
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = audio::speechRate;
    context->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    context->bit_rate = weight == AacWeight::full ? fastCoderBitRate : lightBitRate;
    context->time_base = AVRational{1, audio::speechRate};
    context->profile = FF_PROFILE_AAC_LOW;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // MP4 keeps the configuration in its header
    // The default "twoloop" coder spends the recorder's whole CPU budget; "fast" a fraction of
    // it, at no loss of quality on speech. It overshoots its target, so it is asked for less to
    // deliver the bit rate of the files' settings.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "aac_coder", "fast", 0);
    if (weight == AacWeight::light) av_dict_set(&options, "aac_tns", "0", 0);
    const int openStatus = avcodec_open2(context.get(), codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
    // status is looked at, on success and failure alike.
    av_dict_free(&options);
    if (const int status = openStatus; status < 0) {
        return tl::unexpected(ffmpegError(status));
    }
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = audio::speechRate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    frame->nb_samples = AacSettings::frameSize;
    // The buffer is sized from the format, layout and sample count set above. It holds a full
    // frame, which lets sendFrame() lower nb_samples for a short last one.
    if (const int status = av_frame_get_buffer(frame.get(), 0); status < 0) {
        return tl::unexpected(ffmpegError(status));
    }
    // One frame of capacity is enough, as encode() never puts in more than the room left.
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo(
        av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 1, AacSettings::frameSize));
    if (!fifo) {
        return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    }
    return std::make_unique<FfmpegAacEncoder>(std::move(context), std::move(frame),
                                              std::move(packet), std::move(fifo));
}

}  // namespace vexa::media
