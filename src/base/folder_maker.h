#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"

namespace vexa {

// What making a folder did: the folders this call made, the outermost first, and why it
// stopped short when it did. A folder counts as made only when this call's mkdir() made it: one
// that someone else made meanwhile is theirs.
struct MadeFolders {
    std::vector<std::filesystem::path> made;
    std::optional<PlatformError> error;
};

// Makes `folder` and the parents it lacks, one level at a time. `makeOne` is mkdir(2) by
// default; tests put someone else's folder in between.
MadeFolders makeFolders(const std::filesystem::path& folder,
                        const std::function<int(const std::filesystem::path&)>& makeOne = {});

}  // namespace vexa
