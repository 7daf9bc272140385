#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"

namespace vexa::media {

// The most sample-table entries a file of `bytes` may claim: a reader's index costs a few tens
// of bytes an entry, so a claim past this would cost more memory than the file is worth.
std::uint64_t mostIndexEntries(std::uint64_t bytes);

// Whether what an MP4 file's boxes claim can be held by its size, looked at before any demuxer
// builds an index from those claims: every table fits in its box, there are no more samples
// than bytes nor index entries than mostIndexEntries(), and the samples claim at most twice the
// file's bytes (a file cut short by a kill claims its last fragment's missing bytes). An error
// means the file is damaged; a box cut short at the end of the file is not, by itself.
std::optional<PlatformError> checkMp4Claims(std::span<const std::uint8_t> file);
// The same for an open file, read with pread(): only box headers and sample tables are read.
std::optional<PlatformError> checkMp4Claims(int fd);

// The error a damaged part is reported with.
PlatformError damagedPart();

}  // namespace vexa::media
