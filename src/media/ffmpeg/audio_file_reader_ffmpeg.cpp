#include "media/audio_file_info.h"
#include "media/ffmpeg/audio_packets.h"

namespace vexa::media {

std::optional<AudioFileInfo> readAudioFileInfo(const std::filesystem::path& path,
                                               PlatformError& error) {
    // Only a regular file is opened (a FIFO could block, a device read forever), and its name is
    // never taken for a protocol.
    auto audio = AudioPackets::open(path, error);
    if (!audio) return std::nullopt;
    return AudioFileInfo{audio->frames(), audio->parameters().sample_rate,
                         audio->parameters().ch_layout.nb_channels};
}

}  // namespace vexa::media
