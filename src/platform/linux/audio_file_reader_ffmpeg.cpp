#include "platform/aac.h"
#include "platform/linux/ffmpeg_files.h"

namespace vexa::platform {

std::optional<AudioFileInfo> readAudioFileInfo(const std::filesystem::path& path,
                                               PlatformError& error) {
    // Only a regular file is opened (a FIFO could block, a device read forever), and its name is
    // never taken for a protocol.
    auto input = InputFile::open(path, error);
    if (!input) return std::nullopt;
    AVFormatContext* context = input->context();
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = ffmpegError(index);
        return std::nullopt;
    }
    const AVStream* stream = context->streams[index];
    AudioFileInfo info;
    info.sampleRate = stream->codecpar->sample_rate;
    info.channels = stream->codecpar->ch_layout.nb_channels;
    if (stream->duration != AV_NOPTS_VALUE && info.sampleRate > 0) {
        info.frames = av_rescale_q(stream->duration, stream->time_base,
                                   AVRational{1, info.sampleRate});
    }
    return info;
}

}  // namespace vexa::platform
