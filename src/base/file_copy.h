#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace vexa {

// Copies the bytes of the regular file at `source` into a new file at `target`, which must not
// exist yet. The source is opened once, without blocking, and checked on the opened descriptor:
// a FIFO or a device swapped in under its name is refused instead of waited on.
std::optional<PlatformError> copyRegularFile(const std::filesystem::path& source,
                                             const std::filesystem::path& target);

// Whether two files hold the same bytes; false when either cannot be read.
bool sameBytes(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace vexa
