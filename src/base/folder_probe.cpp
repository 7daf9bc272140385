/*
 * Learns whether a folder accepts new files by making one, so a read-only file system shows up as
 * well as a missing permission.
 */
#include "base/folder_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/owned_file.h"

namespace vexa {

std::optional<PlatformError> probeWritable(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Unnamed files are not known to every file system.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return systemError(errno);
    // mkostemp replaces the X characters in place, so this string then holds the real name for
    // unlink.
    std::string name = (folder / ".vexa-probe-XXXXXX").string();
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) return systemError(errno);
    ::unlink(name.c_str());
    ::close(named);
    return std::nullopt;
}

}  // namespace vexa
