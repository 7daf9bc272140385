#include "media/audio_file_info.h"
#include "media/ffmpeg/audio_packets.h"

namespace vexa::media {

Result<AudioFileInfo> readAudioFileInfo(const std::filesystem::path& path) {
    // Only a regular file is opened (a FIFO could block, a device read forever), and its name is
    // never taken for a protocol.
    return AudioPackets::open(path).map([](const std::unique_ptr<AudioPackets>& audio) {
        return AudioFileInfo{audio->frames(), audio->parameters().sample_rate,
                             audio->parameters().ch_layout.nb_channels};
    });
}

}  // namespace vexa::media
