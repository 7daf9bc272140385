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

// Joins AAC .m4a files end to end into `output` by copying their packets. Parts cut from one
// continuous stream (each later part starting with the previous part's last packet as hidden
// pre-roll) join back into exactly that stream, without gap or click. Anything else cannot be
// copied without a gap at the joins: then the answer is `unsupported`, and the output may hold
// a partial file.
JoinResult copyJoin(const std::vector<std::filesystem::path>& parts,
                    const std::filesystem::path& output);

// Joins audio files end to end by decoding each one (without its encoder delay and padding) and
// encoding the whole anew as one AAC stream, 16 kHz mono: gapless whatever the parts are.
JoinResult reencodeJoin(const std::vector<std::filesystem::path>& parts,
                        const std::filesystem::path& output);

// The audio of a file decoded to 16 kHz mono floats, without priming or padding.
Result<std::vector<float>> decodeAudioFile(const std::filesystem::path& path);

}  // namespace vexa::media
