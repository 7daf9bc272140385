/*
 * Takes a flock on a folder's own descriptor, and tells later whether a path still leads to that
 * folder.
 */
#include "base/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace vexa {

Result<FolderLock> FolderLock::take(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(systemError(errno));
    OwnedFile directory(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return tl::unexpected(systemError(errno));
    }
    // The lock belongs to the open descriptor, so moving its owner keeps the lock.
    return FolderLock(std::move(directory));
}

bool FolderLock::holds(const std::filesystem::path& folder) const {
    struct stat held {};
    struct stat named {};
    if (::fstat(directory_.fd(), &held) != 0 || ::stat(folder.c_str(), &named) != 0) return false;
    // An inode number is unique only within one file system, so the device is compared too.
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace vexa
