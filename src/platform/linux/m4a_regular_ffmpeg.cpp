/*
 * Rewrites an M4A file in place by copying its AAC packets, without decoding, into a freshly muxed
 * sibling that then replaces it. makeRegularM4a drives the steps in an order that matters: clear
 * the temporary name, copy and sync, read the copy back, rename, sync the folder. Until the rename
 * succeeds the original is only read, so a failure before that leaves it as it was. The sample
 * count gathered while copying serves both as the check on the copy and as the result.
 */
#include <cerrno>
#include <cstdio>

#include "platform/aac.h"
#include "platform/linux/ffmpeg_files.h"
#include "platform/linux/m4a_stream.h"

namespace vexa::platform {
namespace {

// Copies every whole packet of `input`'s audio into `output` as it was timed. A packet cut short
// by a kill is left out. The last packet's duration is trimmed to `end` when that is known.
std::optional<PlatformError> copyPackets(AVFormatContext* input, int index,
                                         AVFormatContext* output,
                                         std::optional<std::int64_t> end,
                                         std::int64_t& copiedEnd) {
    PacketPtr packet(av_packet_alloc());
    PacketPtr held(av_packet_alloc());
    if (!packet || !held) return ffmpegError(AVERROR(ENOMEM));
    // The output's time base is read here, after avformat_write_header, because a muxer may change
    // it while writing the header.
    const AVRational from = input->streams[index]->time_base;
    const AVRational to = output->streams[0]->time_base;
    bool holding = false;
    // Writing runs one packet behind reading, since only the end of the input shows which packet
    // is the last and may be trimmed. `end` is compared after rescaling, so it counts in output
    // units: with a held packet at 4096 lasting 1024 and `end` 5000, the duration becomes 904. An
    // `end` outside the packet changes nothing.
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
    for (;;) {
        const int status = av_read_frame(input, packet.get());
        if (status == AVERROR_EOF) break;
        if (status < 0) {
            // What follows a damaged spot cannot be trusted; what came before is kept.
            break;
        }
        const bool usable = packet->stream_index == index && packet->size > 0 &&
                            !(packet->flags & AV_PKT_FLAG_CORRUPT) && packet->pts != AV_NOPTS_VALUE;
        if (!usable) {
            av_packet_unref(packet.get());
            continue;
        }
        if (holding) {
            if (const int written = writeHeld(std::nullopt); written < 0) return ffmpegError(written);
            // av_write_frame leaves the packet's reference with the caller, and av_packet_move_ref
            // overwrites its target without releasing it.
            av_packet_unref(held.get());
        }
        av_packet_move_ref(held.get(), packet.get());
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
    PlatformError error;
    auto input = InputFile::open(source, error);
    if (!input) return error;
    AVFormatContext* in = input->context();
    const int index = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return ffmpegError(index);
    const AVCodecParameters* parameters = in->streams[index]->codecpar;
    if (parameters->codec_id != AV_CODEC_ID_AAC) return ffmpegError(AVERROR_INVALIDDATA);

    auto output = OutputFile::create(target, "ipod", OutputFile::Existing::refuse, error);
    if (!output) return error;
    AVFormatContext* out = output->context();
    const std::vector<std::uint8_t> config(parameters->extradata,
                                           parameters->extradata + parameters->extradata_size);
    if (auto failure = addAacStream(out, config)) return failure;
    AVDictionary* options = m4aOptions();
    const int header = avformat_write_header(out, &options);
    // avformat_write_header hands back the options it did not use, so the dictionary is freed on
    // success and failure alike.
    av_dict_free(&options);
    if (header < 0) return ffmpegError(header);

    std::int64_t copiedEnd = 0;
    if (auto failure = copyPackets(in, index, out, end, copiedEnd)) return failure;
    if (const int status = av_write_trailer(out); status < 0) return ffmpegError(status);
    // Bytes still in FFmpeg's buffer would miss the sync, and a failed buffered write shows in the
    // I/O context.
    avio_flush(out->pb);
    if (out->pb->error < 0) return ffmpegError(out->pb->error);
    if (auto failure = output->file().syncAll()) return failure;
    // Priming at negative times is not counted: ten packets of 1024 starting at -1024 end at 9216.
    frames = std::max<std::int64_t>(copiedEnd, 0);
    return std::nullopt;
}

}  // namespace

std::filesystem::path regularisingName(const std::filesystem::path& path) {
    // talk.m4a becomes .talk.m4a.tmp in the same folder, which keeps the rename within one
    // filesystem.
    return path.parent_path() / ("." + path.filename().string() + ".tmp");
}

std::optional<std::int64_t> makeRegularM4a(const std::filesystem::path& path,
                                           std::optional<std::int64_t> end,
                                           PlatformError& error) {
    const auto temporary = regularisingName(path);
    std::remove(temporary.c_str());  // left by a rewrite that was killed
    std::int64_t frames = 0;
    auto failure = writeRegularCopy(path, temporary, end, frames);
    if (!failure) {
        // Trust nothing that does not read back as what was written.
        PlatformError readError;
        const auto info = readAudioFileInfo(temporary, readError);
        if (!info) {
            failure = readError;
        } else if (info->frames != frames) {
            failure = ffmpegError(AVERROR_INVALIDDATA);
        }
    }
    if (!failure && std::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = systemError(errno);
    }
    if (failure) {
        std::remove(temporary.c_str());
        error = *failure;
        return std::nullopt;
    }
    // From here the function succeeds even when `error` is set, so callers judge by the returned
    // optional.
    if (auto unsynced = syncFolder(path.parent_path())) {
        error = *unsynced;  // the rename is done; only its durability is in doubt
    }
    return frames;
}

}  // namespace vexa::platform
