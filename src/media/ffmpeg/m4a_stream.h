#pragma once

#include <cstdint>
#include <vector>

#include "media/ffmpeg/ffmpeg_util.h"

namespace vexa::media {

// Adds the one audio stream of our .m4a files (AAC-LC, 16 kHz, mono) to a muxer.
std::optional<PlatformError> addAacStream(AVFormatContext* output,
                                          const std::vector<std::uint8_t>& decoderConfig);

// Options every .m4a of ours is written with. The edit list that trims priming and padding is
// written in the movie's timescale, 1 ms by default, which would round a file's length up to
// 16 samples; count in samples instead.
AVDictionary* m4aOptions();

// Hands one packet to the muxer at its own time; the packet is left empty.
int writeAacPacket(AVFormatContext* output, AVPacket* packet, const std::uint8_t* data,
                   std::size_t size, std::int64_t pts, std::int64_t duration);

}  // namespace vexa::media
