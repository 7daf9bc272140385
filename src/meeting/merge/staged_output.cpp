#include "meeting/merge/staged_output.h"

#include <cerrno>
#include <cstdio>

#include "base/owned_file.h"

namespace vexa::meeting {

std::filesystem::path stagingPath(const std::filesystem::path& output) {
    return output.parent_path() / ("." + output.filename().string() + ".merge.tmp");
}

std::optional<PlatformError> publishStaged(const std::filesystem::path& staged,
                                                     const std::filesystem::path& output) {
    auto file = OwnedFile::openRegular(staged);
    if (!file) return file.error();
    if (auto failure = file->syncAll()) return failure;
    if (std::rename(staged.c_str(), output.c_str()) != 0) return systemError(errno);
    // The new output is in place; a folder that cannot be synced costs durability, not data.
    syncFolder(output.parent_path());
    return std::nullopt;
}

}  // namespace vexa::meeting
