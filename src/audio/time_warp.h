#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vexa::audio {

// Makes `content` exactly `length` samples long by resampling only its middle at one steady rate:
// the first `head` and the last `tail` samples come out unchanged (the tail shifted to the new
// end). A splice uses it to move the audio that follows it onto a frame boundary without a gap,
// an overlap or a jump in phase; the pitch of the middle moves by (length - size) / middle.
std::vector<float> warpMiddle(std::span<const float> content, std::size_t head, std::size_t tail,
                              std::size_t length);

}  // namespace vexa::audio
