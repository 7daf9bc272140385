/*
 * Reads one audio stream of a file through FFmpeg's demuxer. open() picks the stream, and next()
 * skips or stops at packets that do not fit, noting the reason in damage_. The packet it returns
 * is the shared packet_, so it is valid only until the following call.
 */
#include "media/ffmpeg/audio_packets.h"

#include <algorithm>

namespace vexa::media {

Result<std::unique_ptr<AudioPackets>> AudioPackets::open(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return tl::unexpected(file.error());
    const int index =
        av_find_best_stream((*file)->context(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return tl::unexpected(ffmpegError(index));
    auto packets = std::unique_ptr<AudioPackets>(new AudioPackets());
    packets->file_ = std::move(*file);
    packets->index_ = index;
    packets->packet_.reset(av_packet_alloc());
    if (!packets->packet_) return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    return packets;
}

std::vector<std::uint8_t> AudioPackets::decoderConfig() const {
    const auto& p = parameters();
    return {p.extradata, p.extradata + p.extradata_size};
}

std::int64_t AudioPackets::frames() const {
    const int rate = parameters().sample_rate;
    if (stream()->duration == AV_NOPTS_VALUE || rate <= 0) return 0;
    // From the stream's time base to samples: 90 ticks of 1/1000 s at 16000 Hz are 1440.
    return av_rescale_q(stream()->duration, stream()->time_base, AVRational{1, rate});
}

const AVPacket* AudioPackets::next() {
    while (!ended_) {
        av_packet_unref(packet_.get());
        const int status = av_read_frame(file_->context(), packet_.get());
        if (status == AVERROR_EOF) break;
        if (status < 0) {
            damage_ = ffmpegError(status);
            break;
        }
        if (packet_->stream_index != index_ || packet_->size <= 0) continue;
        if ((packet_->flags & AV_PKT_FLAG_CORRUPT) || packet_->pts == AV_NOPTS_VALUE) {
            damage_ = ffmpegError(AVERROR_INVALIDDATA);
            break;
        }
        if (packet_->pos >= 0) {
            // Counted before the time check, so a repeated packet still extends how far the file
            // was read.
            readTo_ = std::max(readTo_, std::uint64_t(packet_->pos) + std::uint64_t(packet_->size));
        }
        if (lastPts_ != AV_NOPTS_VALUE && packet_->pts <= lastPts_) {
            damage_ = ffmpegError(AVERROR_INVALIDDATA);
            // Only this packet is left out: times 0, 1024, 0, 1024, 2048 come out as 0, 1024,
            // 2048.
            continue;
        }
        lastPts_ = packet_->pts;
        return packet_.get();
    }
    // The end is final: later calls return null without reading again.
    ended_ = true;
    av_packet_unref(packet_.get());
    return nullptr;
}

}  // namespace vexa::media
