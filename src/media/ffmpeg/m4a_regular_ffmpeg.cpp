#include <cerrno>
#include <cstdio>

#include "media/part_contents.h"
#include "media/ffmpeg/audio_packets.h"
#include "media/ffmpeg/m4a_stream.h"
#include "media/regular_m4a.h"

namespace vexa::media {
namespace {

PlatformError holdsLess() { return {"cerrada tendría menos audio que abierta", EINVAL}; }

// Copies every whole packet of `input`'s audio into `output` as it was timed. A packet cut short
// by a kill is left out, and so is all after a spot that cannot be read: what came before it is
// kept. The last packet's duration is trimmed to `end` when that is known.
std::optional<PlatformError> copyPackets(AudioPackets& input, AVFormatContext* output,
                                         std::optional<std::int64_t> end,
                                         std::int64_t& copiedEnd) {
    PacketPtr held(av_packet_alloc());
    if (!held) return ffmpegError(AVERROR(ENOMEM));
    const AVRational from = input.timeBase();
    const AVRational to = output->streams[0]->time_base;
    bool holding = false;
    auto writeHeld = [&](std::optional<std::int64_t> last) -> int {
        held->duration = av_rescale_q(held->duration, from, to);
        held->pts = held->dts = av_rescale_q(held->pts, from, to);
        if (last && *last > held->pts && *last < held->pts + held->duration) {
            held->duration = *last - held->pts;
        }
        held->stream_index = 0;
        copiedEnd = held->pts + held->duration;
        return av_write_frame(output, held.get());
    };
    while (const AVPacket* packet = input.next()) {
        if (holding) {
            if (const int written = writeHeld(std::nullopt); written < 0) return ffmpegError(written);
            av_packet_unref(held.get());
        }
        if (const int status = av_packet_ref(held.get(), packet); status < 0) {
            return ffmpegError(status);
        }
        holding = true;
    }
    if (!holding) return ffmpegError(AVERROR_INVALIDDATA);
    if (const int written = writeHeld(end); written < 0) return ffmpegError(written);
    return std::nullopt;
}

std::optional<PlatformError> writeRegularCopy(const std::filesystem::path& source,
                                              const std::filesystem::path& target,
                                              std::optional<std::int64_t> end,
                                              std::int64_t& frames) {
    auto opened = AudioPackets::open(source);
    if (!opened) return opened.error();
    const auto input = std::move(*opened);
    if (input->parameters().codec_id != AV_CODEC_ID_AAC) return ffmpegError(AVERROR_INVALIDDATA);

    auto created = OutputFile::create(target, "ipod", OutputFile::Existing::refuse);
    if (!created) return created.error();
    const auto output = std::move(*created);
    AVFormatContext* out = output->context();
    out->flush_packets = 0;  // the file plays only once finished: its writes wait for a full buffer
    if (auto failure = addAacStream(out, input->decoderConfig())) return failure;
    AVDictionary* options = m4aOptions();
    const int header = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (header < 0) return ffmpegError(header);

    std::int64_t copiedEnd = 0;
    if (auto failure = copyPackets(*input, out, end, copiedEnd)) return failure;
    // Reading may stop early only inside the last fragment, where a kill cuts a part short: a
    // stop before it, or a fragment before it whose audio lies past the file's end, would leave
    // out audio that is still on the disk.
    if (input->readTo() < input->fragments().endBeforeLast) return holdsLess();
    if (const int status = av_write_trailer(out); status < 0) return ffmpegError(status);
    avio_flush(out->pb);
    if (out->pb->error < 0) return ffmpegError(out->pb->error);
    if (auto failure = output->file().syncAll()) return failure;
    frames = std::max<std::int64_t>(copiedEnd, 0);
    return std::nullopt;
}

// What a part holds as its reader takes it; nothing when it cannot be read.
std::int64_t heldBy(const std::filesystem::path& part) {
    const auto contents = readPart(part);
    return contents ? contents->frames : 0;
}

}  // namespace

std::filesystem::path regularisingName(const std::filesystem::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".tmp");
}

Result<std::int64_t> makeRegularM4a(const std::filesystem::path& path,
                                    std::optional<std::int64_t> end) {
    const auto temporary = regularisingName(path);
    std::remove(temporary.c_str());  // left by a rewrite that was killed
    // The rewrite carries every packet the part's reader takes from it, timed as they were, so it
    // holds what the part holds: a rewrite holding nothing, or reading back as less than was
    // written, would hold less, and the part stays as it is.
    std::int64_t frames = 0;
    auto failure = writeRegularCopy(path, temporary, end, frames);
    if (!failure && frames <= 0) {
        failure = holdsLess();
    }
    if (!failure) {
        const auto after = readPart(temporary);
        if (!after) {
            failure = after.error();
        } else if (after->frames != frames) {
            failure = ffmpegError(AVERROR_INVALIDDATA);
        } else if (!end && after->frames < heldBy(path)) {
            // Timed as they were, packets whose times a damaged container squeezed together hold
            // less in the rewrite than as the frames they are.
            failure = holdsLess();
        }
    }
    if (!failure && std::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = systemError(errno);
    }
    if (failure) {
        std::remove(temporary.c_str());
        return tl::unexpected(*failure);
    }
    // The rename is done; a folder that cannot be synced costs its durability, not the file.
    syncFolder(path.parent_path());
    return frames;
}

}  // namespace vexa::media
