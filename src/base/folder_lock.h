#pragma once

#include <filesystem>

#include "base/error.h"
#include "base/owned_file.h"

namespace vexa {

// An advisory lock on a folder, held while this object lives. The kernel lets go of it when the
// process ends, however it ends, so a killed holder never leaves it taken. It is taken on the
// folder itself, so nothing is added to the folder.
class FolderLock {
public:
    // The folder taken, or EWOULDBLOCK while another holder has it.
    static Result<FolderLock> take(const std::filesystem::path& folder);

    // Whether `folder` still names the folder this lock holds: false once it was removed, moved
    // away or replaced.
    bool holds(const std::filesystem::path& folder) const;

private:
    explicit FolderLock(OwnedFile directory) : directory_(std::move(directory)) {}

    OwnedFile directory_;
};

}  // namespace vexa
