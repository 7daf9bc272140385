#include <algorithm>
#include <cerrno>

#include "media/ffmpeg/audio_packets.h"
#include "media/ffmpeg/decode_to_mono.h"
#include "media/part_contents.h"

namespace vexa::media {
namespace {

// A part whose first packets all fail to decode is not audio, whatever else it holds.
constexpr int packetsTriedForDecoding = 16;

// Tries the decoder on the part's first packets, until one of them gives audio. The very first
// only primes the decoder: it is the encoder's priming, or the previous part's last packet
// given again, and a join hides it, so its audio alone is not audio the part holds.
class FirstAudio {
public:
    explicit FirstAudio(CodecContextPtr decoder) : decoder_(std::move(decoder)) {}

    bool decoded() const { return decoded_; }
    // The length of the first frame that decoded, at `rate`, the container's: 0 until one did.
    int frameSamplesAt(int rate) const {
        return rate_ > 0 ? static_cast<int>(av_rescale(frameSamples_, rate, rate_)) : 0;
    }

    void offer(const AVPacket& packet) {
        if (decoded_ || tried_ == packetsTriedForDecoding) return;
        ++tried_;
        const int sent = avcodec_send_packet(decoder_.get(), &packet);
        if (sent < 0) {
            failure_ = ffmpegError(sent);
            return;
        }
        receive();
    }

    // Whether a packet decoded, once the offered ones are flushed through.
    std::optional<PlatformError> outcome() {
        if (!decoded_ && tried_ > 0) {
            avcodec_send_packet(decoder_.get(), nullptr);
            receive();
        }
        if (decoded_) return std::nullopt;
        return failure_.value_or(ffmpegError(AVERROR_INVALIDDATA));
    }

private:
    void receive() {
        for (;;) {
            const int status = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (status < 0) {
                if (status != AVERROR(EAGAIN) && status != AVERROR_EOF) failure_ = ffmpegError(status);
                return;
            }
            if (frame_->nb_samples > 0 && tried_ > 1 && !decoded_) {
                decoded_ = true;
                rate_ = frame_->sample_rate;
                frameSamples_ = frame_->nb_samples;
            }
            av_frame_unref(frame_.get());
        }
    }

    CodecContextPtr decoder_;
    FramePtr frame_{av_frame_alloc()};
    int tried_ = 0;
    bool decoded_ = false;
    int rate_ = 0;
    int frameSamples_ = 0;
    std::optional<PlatformError> failure_;
};

PlatformError noPackets() { return PlatformError{"no tiene audio que se pueda leer", ENODATA}; }

}  // namespace

Result<PartContents> readPart(const std::filesystem::path& path, PartReading reading) {
    auto opened = AudioPackets::open(path);
    if (!opened) return tl::unexpected(opened.error());
    AudioPackets& input = **opened;
    const int rate = input.parameters().sample_rate;
    if (rate <= 0) return tl::unexpected(ffmpegError(AVERROR_INVALIDDATA));
    auto decoder = openDecoder(input.parameters());
    if (!decoder) return tl::unexpected(decoder.error());
    FirstAudio firstAudio(std::move(*decoder));

    // An AAC packet decodes to a frame of fixed length, whatever times the container puts on
    // it (a damaged one may count in another clock than the audio's rate), as a join writes it.
    const bool aac = input.parameters().codec_id == AV_CODEC_ID_AAC;
    int samplesPerPacket = aac ? input.parameters().frame_size : 0;
    std::int64_t first = AV_NOPTS_VALUE;
    std::int64_t end = 0;
    std::int64_t packetsFromZero = 0;
    std::int64_t packetsRead = 0;
    while (const AVPacket* packet = input.next()) {
        firstAudio.offer(*packet);
        if (first == AV_NOPTS_VALUE) first = packet->pts;
        end = packet->pts + std::max<std::int64_t>(packet->duration, 0);
        ++packetsRead;
        if (packet->pts >= 0) ++packetsFromZero;
        if (reading == PartReading::untilAudio && firstAudio.decoded() && end > 0) break;
    }
    const bool toTheEnd = reading == PartReading::toTheEnd;
    if (first == AV_NOPTS_VALUE) return tl::unexpected(noPackets());
    if (auto failure = firstAudio.outcome()) return tl::unexpected(*failure);
    // A damaged part may not say that length: its decoder does.
    if (aac && samplesPerPacket <= 0) samplesPerPacket = firstAudio.frameSamplesAt(rate);

    // Times in the stream's own base until the end; what is before 0 is hidden by the file's
    // edit list, or is the priming a fragmented file shows.
    const std::int64_t stated = input.stream()->duration;
    std::int64_t held = std::max<std::int64_t>(end - std::max<std::int64_t>(first, 0), 0);
    bool whole = toTheEnd && !input.damage();
    if (stated != AV_NOPTS_VALUE && stated >= 0) {
        held = std::min(held, stated);
        whole = whole && end - first >= stated;
    }
    PartContents contents;
    contents.frames = av_rescale_q(held, input.timeBase(), AVRational{1, rate});
    // The very first packet only primes the decoder, even where a damaged container puts it at
    // time 0 and does not hide it: a join hides it.
    const std::int64_t audioPackets = std::min(packetsFromZero, packetsRead - 1);
    if (samplesPerPacket > 0 && audioPackets > 0) {
        const std::int64_t packets = audioPackets * samplesPerPacket;
        contents.frames = stated != AV_NOPTS_VALUE && stated >= 0
                              ? std::min(packets, av_rescale_q(stated, input.timeBase(),
                                                               AVRational{1, rate}))
                              : packets;
    }
    contents.sampleRate = rate;
    contents.channels = input.parameters().ch_layout.nb_channels;
    contents.whole = whole;
    return contents;
}

}  // namespace vexa::media
