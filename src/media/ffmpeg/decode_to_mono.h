#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

#include "media/ffmpeg/ffmpeg_util.h"

namespace vexa::media {

// Takes the next piece of decoded audio; an error ends the decoding with it.
using MonoSink = std::function<std::optional<PlatformError>(const float* samples, std::size_t count)>;

// A decoder for a stream of these parameters, opened.
Result<CodecContextPtr> openDecoder(const AVCodecParameters& parameters);

// Decodes the first audio stream of `path` to 16 kHz mono floats, whatever its codec, sample
// format, rate or channel count, and hands it to `sink` a decoded frame at a time, so memory
// stays the same however long the file is. The encoder's priming that the file's edit list hides
// is left out, and so is the padding beyond the file's length. Damaged packets are skipped.
std::optional<PlatformError> decodeToMono(const std::filesystem::path& path, const MonoSink& sink);

}  // namespace vexa::media
