#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace vexa::media {

enum class JoinOutcome { done, unsupported, failed };

struct JoinResult {
    JoinOutcome outcome = JoinOutcome::done;
    PlatformError error;  // when failed
};

// The joins take from each file the packets its reader takes: up to the first that cannot be
// read, without those whose time does not advance.

// Joins audio files end to end by decoding each one (without its encoder delay and padding) and
// encoding the whole anew as one AAC stream, 16 kHz mono: gapless whatever the parts are.
JoinResult reencodeJoin(const std::vector<std::filesystem::path>& parts,
                        const std::filesystem::path& output);

}  // namespace vexa::media
