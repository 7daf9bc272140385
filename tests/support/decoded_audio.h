#pragma once

#include <filesystem>
#include <vector>

#include "media/ffmpeg/decode_to_mono.h"

namespace vexa::testing {

// The audio of a file decoded to 16 kHz mono floats, without priming or padding, all at once: what
// the merge's re-encoding reads of it, a frame at a time.
inline Result<std::vector<float>> decodeAudioFile(const std::filesystem::path& path) {
    std::vector<float> samples;
    const auto failure = media::decodeToMono(path, [&](const float* piece, std::size_t count) {
        samples.insert(samples.end(), piece, piece + count);
        return std::optional<PlatformError>{};
    });
    if (failure) return tl::unexpected(*failure);
    return samples;
}

}  // namespace vexa::testing
