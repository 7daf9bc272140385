#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::mic {

// One chunk on standard output: the payload's length in bytes and the stream number, both
// unsigned 32-bit little-endian, then the samples as signed 16-bit little-endian.
std::string chunk(std::uint32_t session, const std::vector<std::int16_t>& samples);

// Float samples to 16-bit, clipped to the range.
std::vector<std::int16_t> toInt16(const float* samples, std::size_t count);

}  // namespace vexa::mic
