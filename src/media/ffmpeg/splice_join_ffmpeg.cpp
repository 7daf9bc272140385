// How a join between two separate streams is spliced (times in samples of the output, every
// packet on the output's grid of 1024-sample frames):
//
//   copied A ... a_m | r_0 r_1 ... r_k | b_f b_f+1 ... copied B
//
// An AAC packet at time t is the MDCT of [t, t + 2048): its decoded frame [t, t + 1024) is the
// overlap of its first half with the previous packet's second half. So r_0 must be the MDCT of
// the very audio a_m's second half covers, and r_k's second half the audio b_f's first half
// covers. The new stretch is therefore encoded from decoded audio that reaches a frame before
// r_0 (the encoder's own priming and first packet are not kept) and a frame past b_f (the
// encoder decides each window seeing the next frame), and only r_0 ... r_k are written. Part B's
// audio has to start on the grid for its packets to be copied; the few samples that moves it by
// are absorbed by resampling the middle of the stretch (see warpMiddle), so nothing is lost or
// doubled and the output's length stays within half a frame of the parts' sum.
#include <algorithm>
#include <deque>
#include <limits>

#include "audio/time_warp.h"
#include "media/aac_encoder.h"
#include "media/ffmpeg/aac_packet_decoder.h"
#include "media/ffmpeg/audio_packets.h"
#include "media/ffmpeg/decode_to_mono.h"
#include "media/m4a_writer.h"
#include "media/splice_join.h"

namespace vexa::media {
namespace {

constexpr std::int64_t frame = AacSettings::frameSize;
// Frames of the earlier part and of the later part encoded anew around a join; with the frames
// the overlaps need, a join re-encodes about ten frames (0.6 s) and resamples about seven.
constexpr std::int64_t tailFrames = 3;
constexpr std::int64_t headFrames = 3;
// Copied packets held back from the output, so that a join can still take over a part's tail.
constexpr std::size_t heldPackets = tailFrames + 8;
// A new stream shorter than this is encoded anew as a whole rather than copied.
constexpr std::int64_t shortestCopied = (headFrames + tailFrames + 8) * frame;

struct Packet {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0;  // in the output
    std::int64_t duration = frame;
};

JoinResult failed(const PlatformError& error) { return {JoinOutcome::failed, error}; }

// The next packet's bytes of a part, its hidden first packet (priming or pre-roll) included;
// false at the end.
bool nextPacket(AudioPackets& part, std::vector<std::uint8_t>& data) {
    const AVPacket* packet = part.next();
    if (!packet) return false;
    data.assign(packet->data, packet->data + packet->size);
    return true;
}

// A stretch holds back at most this much audio; what comes before it is encoded as it arrives,
// so a long part in another format, or a long series of short parts, needs no more memory than
// a short one. The drift of the frame grid is then taken up by the audio held back.
constexpr std::size_t mostHeldBack = 64 * frame;
constexpr std::size_t heldBackAfterEncoding = 16 * frame;
// Audio kept already encoded before the held-back audio, for the resampler to read around it.
constexpr std::size_t resamplingContext = 16;

// Audio being gathered for a re-encoded stretch: `audio[i]` belongs at output time
// start + offset + i. Packets before `keepFrom` are already in the output.
struct Stretch {
    std::int64_t start = 0;
    std::int64_t keepFrom = -frame;
    std::size_t fixedHead = 0;  // the samples a copied packet before the stretch overlaps
    std::vector<float> audio;
    std::int64_t offset = 0;             // where `audio` starts in the stretch
    std::int64_t encoded = 0;            // the stretch's samples handed to the encoder so far
    std::unique_ptr<AacEncoder> encoder;  // once the stretch began to be encoded
    std::int64_t writtenUntil = 0;        // where the last packet written from it ends

    // Where in `audio` the samples not yet encoded begin.
    std::size_t firstNotEncoded() const { return static_cast<std::size_t>(encoded - offset); }
    // The leading samples of `audio` that must come out as they are: the copied packet's
    // overlap, or what was encoded already.
    std::size_t unchangedHead() const { return encoded > 0 ? firstNotEncoded() : fixedHead; }
};

std::int64_t nearestFrameBoundary(std::int64_t time) {
    return (time + frame / 2) / frame * frame;
}

class Splicer {
public:
    explicit Splicer(std::unique_ptr<M4aWriter> writer, std::vector<std::uint8_t> config)
        : writer_(std::move(writer)), config_(std::move(config)) {}

    std::optional<PlatformError> add(const std::filesystem::path& path) {
        auto opened = AudioPackets::open(path);
        if (!opened) return opened.error();
        const auto part = std::move(*opened);
        if (!isOurs(*part)) return addWhole(path);
        const auto frames = part->frames();
        std::vector<std::uint8_t> first;
        if (!nextPacket(*part, first)) return std::nullopt;
        if (!stretch_ && !held_.empty() && first == held_.back().data) {
            return continueRun(*part, frames);
        }
        if (frames < shortestCopied) return addWhole(path);
        if (!stretch_ && held_.empty() && ideal_ == 0) {
            return copyFirstRun(*part, std::move(first), frames);
        }
        return startRun(*part, std::move(first), frames);
    }

    // The meeting ends as long as its parts add up to: the drift the frame grid left behind is
    // taken up by the last stretch, which takes over the last run's tail if need be.
    std::optional<PlatformError> finish() {
        if (!stretch_ && !held_.empty() && runEnd_ != ideal_) {
            if (auto failure = openStretch()) return failure;
        }
        if (stretch_) {
            auto& audio = stretch_->audio;
            const auto head = stretch_->unchangedHead();
            const auto length = static_cast<std::size_t>(std::max<std::int64_t>(
                ideal_ - stretch_->start - stretch_->offset, static_cast<std::int64_t>(head)));
            if (audio.size() > head) audio = audio::warpMiddle(audio, head, 0, length);
            if (auto failure = encodeStretch(std::nullopt)) return failure;
        }
        while (!held_.empty()) {
            if (auto failure = writeOldestHeld()) return failure;
        }
        return writer_->finish();
    }

private:
    bool isOurs(const AudioPackets& part) const {
        const auto& p = part.parameters();
        return p.codec_id == AV_CODEC_ID_AAC && p.sample_rate == audio::speechRate &&
               p.ch_layout.nb_channels == 1 && part.decoderConfig() == config_;
    }

    // The part goes into the stretch whole, decoded as it is read.
    std::optional<PlatformError> addWhole(const std::filesystem::path& path) {
        if (auto failure = openStretch()) return failure;
        return decodeToMono(path, [&](const float* samples, std::size_t count) {
            ideal_ += static_cast<std::int64_t>(count);
            return addToStretch(samples, count);
        });
    }

    // Adds audio to the open stretch, encoding what no longer needs to be held back.
    std::optional<PlatformError> addToStretch(const float* samples, std::size_t count) {
        auto& audio = stretch_->audio;
        audio.insert(audio.end(), samples, samples + count);
        if (audio.size() <= mostHeldBack) return std::nullopt;
        const std::size_t from = stretch_->firstNotEncoded();
        const std::size_t until = audio.size() - heldBackAfterEncoding;
        if (until <= from) return std::nullopt;
        if (auto failure = encode(audio.data() + from, until - from)) return failure;
        stretch_->encoded = stretch_->offset + static_cast<std::int64_t>(until);
        const std::size_t dropped = until - resamplingContext;
        audio.erase(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(dropped));
        stretch_->offset += static_cast<std::int64_t>(dropped);
        return std::nullopt;
    }

    // The output's first packets: the part's own, its priming included.
    std::optional<PlatformError> copyFirstRun(AudioPackets& part, std::vector<std::uint8_t> first,
                                              std::int64_t frames) {
        if (auto failure = hold({std::move(first), -frame, frame})) return failure;
        return continueRun(part, frames);
    }

    // A later part of the stream being copied: its first packet repeats the last one copied.
    std::optional<PlatformError> continueRun(AudioPackets& part, std::int64_t frames) {
        const std::int64_t start = held_.back().pts + frame;
        std::int64_t packets = 0;
        std::vector<std::uint8_t> data;
        while (nextPacket(part, data)) {
            if (auto failure = hold({std::move(data), start + packets * frame, frame})) {
                return failure;
            }
            ++packets;
        }
        return endRun(start, frames, packets + 1);
    }

    // A new stream: its first frames join the stretch, its packets from there on are copied.
    std::optional<PlatformError> startRun(AudioPackets& part, std::vector<std::uint8_t> first,
                                          std::int64_t frames) {
        if (auto failure = openStretch()) return failure;
        const std::int64_t placed = nearestFrameBoundary(ideal_);
        if (auto failure = restartDecoder()) return failure;
        std::vector<float> head;
        std::vector<std::uint8_t> data = std::move(first);
        // Packet i (the hidden one is 0) holds the part's audio from (i - 1) frames on.
        std::int64_t index = 0;
        for (bool more = true; more; more = nextPacket(part, data)) {
            if (index <= headFrames + 2) {
                if (auto failure = decoder_->decode(data, head)) return failure;
            }
            if (index == headFrames + 2) {
                head.erase(head.begin(), head.begin() + frame);  // the priming
                if (auto failure = closeStretch(head, placed + headFrames * frame)) {
                    return failure;
                }
            }
            if (index > headFrames) {
                const std::int64_t pts = placed + (index - 1) * frame;
                if (auto failure = hold({std::move(data), pts, frame})) return failure;
            }
            data = {};
            ++index;
        }
        if (stretch_) return PlatformError{"la parte es más corta de lo que dice", EINVAL};
        return endRun(placed, frames, index);
    }

    std::optional<PlatformError> endRun(std::int64_t start, std::int64_t frames,
                                        std::int64_t packets) {
        const std::int64_t copied = std::max<std::int64_t>(packets - 1, 0) * frame;
        const std::int64_t length = frames > 0 ? std::min(frames, copied) : copied;
        runEnd_ = start + length;
        ideal_ += length;
        for (auto& packet : held_) {
            packet.duration = std::min(frame, std::max<std::int64_t>(runEnd_ - packet.pts, 0));
        }
        return std::nullopt;
    }

    std::optional<PlatformError> hold(Packet packet) {
        held_.push_back(std::move(packet));
        if (held_.size() > heldPackets) return writeOldestHeld();
        return std::nullopt;
    }

    std::optional<PlatformError> writeOldestHeld() {
        const Packet& packet = held_.front();
        auto failure = writer_->write({packet.data, packet.pts, packet.duration});
        held_.pop_front();
        return failure;
    }

    // One decoder serves every join, started afresh for each.
    std::optional<PlatformError> restartDecoder() {
        if (decoder_) {
            decoder_->restart();
            return std::nullopt;
        }
        auto opened = AacPacketDecoder::open(config_);
        if (!opened) return opened.error();
        decoder_ = std::move(*opened);
        return std::nullopt;
    }

    // Starts a stretch where none is open: at the very start, or over the tail of the run being
    // copied, whose last packets are still held.
    std::optional<PlatformError> openStretch() {
        if (stretch_) return std::nullopt;
        stretch_.emplace();
        if (held_.empty()) return std::nullopt;
        // The last copied packet a_m: its second half and the decoder's warm-up before it
        // (a_m-2 whose frame is dropped, a_m-1 whose frame feeds the encoder's first) must lie
        // within the held packets and the run's audio.
        const std::int64_t lastCopied =
            std::min(held_.back().pts, (runEnd_ - 2 * frame) / frame * frame - tailFrames * frame);
        if (lastCopied - 2 * frame < held_.front().pts) {
            return PlatformError{"la parte es demasiado corta para empalmarla", EINVAL};
        }
        while (held_.front().pts < lastCopied - 2 * frame) {
            if (auto failure = writeOldestHeld()) return failure;
        }
        if (auto failure = restartDecoder()) return failure;
        std::vector<float> tail;
        for (const auto& packet : held_) {
            if (auto failure = decoder_->decode(packet.data, tail)) return failure;
        }
        while (held_.front().pts <= lastCopied) {
            if (auto failure = writeOldestHeld()) return failure;
        }
        held_.clear();
        stretch_->start = lastCopied - frame;
        stretch_->keepFrom = lastCopied + frame;
        stretch_->fixedHead = static_cast<std::size_t>(3 * frame);
        const auto end = static_cast<std::ptrdiff_t>(runEnd_ - (lastCopied - 2 * frame));
        stretch_->audio.assign(tail.begin() + frame, tail.begin() + std::min(end, std::ssize(tail)));
        return std::nullopt;
    }

    // Ends the stretch with `head`, a new part's first audio placed so that its packet at
    // `firstCopied` is the first one copied after the stretch.
    std::optional<PlatformError> closeStretch(const std::vector<float>& head,
                                              std::int64_t firstCopied) {
        if (auto failure = addToStretch(head.data(), head.size())) return failure;
        auto& audio = stretch_->audio;
        const std::int64_t length = firstCopied + 2 * frame - stretch_->start - stretch_->offset;
        const auto unchanged = stretch_->unchangedHead();
        const auto fixed = static_cast<std::int64_t>(unchanged + 2 * frame);
        if (length <= fixed || std::ssize(audio) <= fixed) {
            return PlatformError{"no hay sitio para empalmar", EINVAL};
        }
        audio = audio::warpMiddle(audio, unchanged, 2 * frame, static_cast<std::size_t>(length));
        return encodeStretch(firstCopied);
    }

    // Encodes the rest of the stretch's audio and writes its packets before `until`, or to its
    // end.
    std::optional<PlatformError> encodeStretch(std::optional<std::int64_t> until) {
        const auto& audio = stretch_->audio;
        const std::size_t from = stretch_->firstNotEncoded();
        const std::int64_t last = until.value_or(stretch_->start + stretch_->offset +
                                                 static_cast<std::int64_t>(audio.size()));
        if (auto failure = encode(audio.data() + from, audio.size() - from, last)) return failure;
        // A stretch that ends before a copied packet reaches two frames past its last packet, and
        // the encoder gives a packet once it has seen the frame after it: the packets a flush
        // would add are then past the stretch, not worth their encoding.
        if (!until || stretch_->writtenUntil < *until) {
            std::vector<AacPacket> packets;
            if (auto failure = stretch_->encoder->flush(packets)) return failure;
            if (auto failure = writeEncoded(packets, last)) return failure;
        }
        stretch_.reset();
        return std::nullopt;
    }

    // Hands the stretch's next samples to its encoder and writes the packets that come out.
    std::optional<PlatformError> encode(const float* samples, std::size_t count,
                                        std::int64_t last = std::numeric_limits<std::int64_t>::max()) {
        if (!stretch_->encoder) {
            auto made = makeAacEncoder();
            if (!made) return made.error();
            stretch_->encoder = std::move(*made);
        }
        std::vector<AacPacket> packets;
        if (auto failure = stretch_->encoder->encode(samples, count, packets)) return failure;
        return writeEncoded(packets, last);
    }

    std::optional<PlatformError> writeEncoded(std::vector<AacPacket>& packets, std::int64_t last) {
        for (auto& packet : packets) {
            packet.pts += stretch_->start;
            if (packet.pts < stretch_->keepFrom || packet.pts >= last) continue;
            // Compared this way round so that an open end (the largest time) cannot overflow.
            if (packet.pts > last - packet.duration) packet.duration = last - packet.pts;
            if (auto failure = writer_->write(packet)) return failure;
            stretch_->writtenUntil = packet.pts + frame;
        }
        return std::nullopt;
    }

    std::unique_ptr<M4aWriter> writer_;
    std::vector<std::uint8_t> config_;
    std::unique_ptr<AacPacketDecoder> decoder_;
    std::deque<Packet> held_;         // the run being copied, its latest packets not yet written
    std::int64_t runEnd_ = 0;         // where the run's audio ends in the output
    std::int64_t ideal_ = 0;          // the sum of the lengths of the parts taken so far
    std::optional<Stretch> stretch_;  // open while audio waits to be encoded anew
};

}  // namespace

JoinResult spliceJoin(const std::vector<std::filesystem::path>& parts,
                      const std::filesystem::path& output) {
    auto encoder = makeAacEncoder();
    if (!encoder) return failed(encoder.error());
    auto writer = createM4a(output, (*encoder)->decoderConfig());
    if (!writer) return failed(writer.error());
    Splicer splicer(std::move(*writer), (*encoder)->decoderConfig());
    for (const auto& part : parts) {
        if (auto failure = splicer.add(part)) return failed(*failure);
    }
    if (auto failure = splicer.finish()) return failed(*failure);
    return {};
}

}  // namespace vexa::media
