#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vexa::media {

// Rewrites a fragmented .m4a as a regular one with the same packets, beside it under a hidden
// temporary name, makes it durable, reads it back and renames it over the original, so no reader
// ever sees a half-written file and a failure leaves the original as it was. The packets are
// those the part's reader takes (see readPart); the original is kept when its claims mark it
// damaged, when its stream has no decoder configuration, when reading stopped before its last
// fragment (a kill cuts only that one short), and when the rewrite would hold nothing or reads
// back as less than was written. `end`, when known, is where the audio ends
// (its last packet may be padded). Answers the frames of audio the regular file holds.
Result<std::int64_t> makeRegularM4a(const std::filesystem::path& path,
                                    std::optional<std::int64_t> end);

// The temporary name makeRegularM4a() writes under; a leftover one belongs to a killed rewrite.
std::filesystem::path regularisingName(const std::filesystem::path& path);

}  // namespace vexa::media
