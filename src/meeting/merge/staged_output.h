#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vexa::meeting {

// Where the merged file is written until it is whole: beside the output, under a hidden name
// that is not a part file's name, so the output's name only ever holds a complete file (the
// earlier one, or the new one) whatever ends the merge. A leftover one is from a merge that was
// killed.
std::filesystem::path stagingPath(const std::filesystem::path& output);

// Makes the staged file durable, gives it the output's name in one step (replacing an earlier
// output) and makes that rename durable too. On failure the output is as it was.
std::optional<PlatformError> publishStaged(const std::filesystem::path& staged,
                                                     const std::filesystem::path& output);

}  // namespace vexa::meeting
