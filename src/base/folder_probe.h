#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vexa {

// Whether a file can be made in `folder`: it is made as a file with no name (or, where the file
// system cannot, under a hidden name removed at once) and closed, so the folder is left as it
// was. The error says why not (read-only, no permission...).
std::optional<PlatformError> probeWritable(const std::filesystem::path& folder);

}  // namespace vexa
