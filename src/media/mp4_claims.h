#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"

namespace vexa::media {

// Whether what an MP4 file's boxes claim can be held by its size, looked at before any demuxer
// builds an index from those claims: every table fits in its box, there are no more samples
// than bytes, no more index entries than 2^20 and one per 8 bytes, no more boxes than 4096 and
// one per 16 bytes, nor fragments than 4096 and one per 128 bytes, and the samples claim at most
// twice the file's bytes (a file cut short by a kill claims its last fragment's missing bytes).
// An error means the file is damaged; a box cut short at the end of the file is not, by itself.
// Otherwise it answers where the file's fragments say their audio lies.
struct Mp4Fragments {
    std::uint64_t count = 0;  // fragments at the top level, in the file's order
    // Where the furthest audio of the fragments before the last ends: only the last one can
    // have been cut short by a kill, so a reader that stops before this byte, or a file shorter
    // than it, left out audio of fragments that were whole.
    std::uint64_t endBeforeLast = 0;
};
Result<Mp4Fragments> checkMp4Claims(std::span<const std::uint8_t> file);
// The same for an open file, read with pread(): only box headers and sample tables are read.
Result<Mp4Fragments> checkMp4Claims(int fd);

// The error a damaged part is reported with.
PlatformError damagedPart();

}  // namespace vexa::media
