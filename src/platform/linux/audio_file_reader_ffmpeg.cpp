#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/aac.h"
#include "platform/linux/ffmpeg_util.h"

namespace vexa::platform {
namespace {

// Only a regular file can be opened without the risk of blocking (a FIFO without a writer) or of
// reading forever (a device).
std::optional<PlatformError> checkRegularFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return PlatformError{std::strerror(errno), errno};
    if (S_ISDIR(info.st_mode)) return PlatformError{std::strerror(EISDIR), EISDIR};
    if (!S_ISREG(info.st_mode)) return PlatformError{"not a regular file", EINVAL};
    if (info.st_size == 0) return ffmpegError(AVERROR_INVALIDDATA);
    return std::nullopt;
}

}  // namespace

std::optional<AudioFileInfo> readAudioFileInfo(const std::filesystem::path& path,
                                               PlatformError& error) {
    silenceFfmpegLog();
    if (auto problem = checkRegularFile(path)) {
        error = *problem;
        return std::nullopt;
    }
    AVFormatContext* raw = nullptr;
    if (const int status = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); status < 0) {
        error = ffmpegError(status);
        return std::nullopt;
    }
    InputContextPtr input(raw);
    if (const int status = avformat_find_stream_info(input.get(), nullptr); status < 0) {
        error = ffmpegError(status);
        return std::nullopt;
    }
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = ffmpegError(index);
        return std::nullopt;
    }
    const AVStream* stream = input->streams[index];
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
