#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/media_probe.h"

namespace vexa::testing {

using Packets = std::vector<std::string>;

// The raw AAC packets of a file as ffmpeg's own demuxer reads them, through ADTS framing.
inline Packets packetsOf(const std::filesystem::path& path) {
    const auto adts = commandOutput("ffmpeg -v error -i " + shellQuoted(path) +
                                    " -c copy -f adts - 2>/dev/null");
    Packets out;
    for (std::size_t at = 0; at + 7 <= adts.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(adts[at + i]); };
        const std::size_t length = ((byte(3) & 3u) << 11) | (byte(4) << 3) | (byte(5) >> 5);
        const std::size_t header = (byte(1) & 1u) ? 7 : 9;
        if (length < header || at + length > adts.size()) break;
        out.push_back(adts.substr(at + header, length - header));
        at += length;
    }
    return out;
}

// Where `needle` sits in `haystack`, from `from` on, as one unbroken run, or npos.
inline std::size_t findRun(const Packets& haystack, const Packets& needle, std::size_t from = 0) {
    const auto found = std::search(haystack.begin() + std::ptrdiff_t(std::min(from, haystack.size())),
                                   haystack.end(), needle.begin(), needle.end());
    return found == haystack.end() ? std::string::npos : std::size_t(found - haystack.begin());
}

}  // namespace vexa::testing
