#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace vexa::media {

// What an audio file holds, as read from its container.
struct AudioFileInfo {
    std::int64_t frames = 0;  // the audio itself, priming and padding excluded
    int sampleRate = 0;
    int channels = 0;
};

// Opens an audio file and reads its length. Fails, without blocking, on anything that is not a
// regular file holding a readable audio stream (a FIFO, a device, a dangling or looping link,
// a truncated or foreign file).
Result<AudioFileInfo> readAudioFileInfo(const std::filesystem::path& path);

}  // namespace vexa::media
