/*
 * Packs audio samples into length-prefixed binary chunks, shifting bytes out one at a time so that
 * the layout does not depend on the machine's byte order.
 */
#include "mic/chunk.h"

#include <algorithm>
#include <cmath>

namespace vexa::mic {
namespace {

void putLittleEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

std::string chunk(std::uint32_t session, const std::vector<std::int16_t>& samples) {
    std::string out;
    out.reserve(8 + 2 * samples.size());
    // Counts the samples' bytes only, not the 8-byte header: three samples give 6.
    putLittleEndian32(out, static_cast<std::uint32_t>(2 * samples.size()));
    putLittleEndian32(out, session);
    for (const auto sample : samples) {
        // -2 becomes 0xFFFE and goes out as FE, then FF.
        const auto bits = static_cast<std::uint16_t>(sample);
        out += static_cast<char>(bits & 0xFF);
        out += static_cast<char>(bits >> 8);
    }
    return out;
}

std::vector<std::int16_t> toInt16(const float* samples, std::size_t count) {
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float clipped = std::clamp(samples[i], -1.0f, 1.0f);
        // Full scale is symmetric: -1.0 gives -32767, not -32768.
        out[i] = static_cast<std::int16_t>(std::lrint(clipped * 32767.0f));
    }
    return out;
}

}  // namespace vexa::mic
