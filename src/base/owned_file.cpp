/*
 * Gives POSIX descriptors an owner that closes them, and turns errno failures into PlatformError
 * values. A descriptor of -1 marks an owner that holds nothing, as a moved-from one does, so a
 * move never leads to a second close. Written bytes are not assured to survive a power loss until
 * syncData or syncAll succeeds, nor is a new name until syncFolder does so on its folder.
 */
#include "base/owned_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexa {

// The code is a parameter, so a caller can also report one that no call returned, as openRegular
// does with EISDIR.
PlatformError systemError(int code) {
    return PlatformError{std::strerror(code), code, ErrorSource::system};
}

OwnedFile::~OwnedFile() {
    if (fd_ >= 0) ::close(fd_);
}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
    // Without this check a self-move would close the descriptor and go on holding its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

Result<OwnedFile> openWith(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) return tl::unexpected(systemError(errno));
    return OwnedFile(fd);
}

}  // namespace

Result<OwnedFile> OwnedFile::createNew(const std::filesystem::path& path) {
    // O_EXCL joins the existence check and the creation in one step, so nobody can slip a file in
    // between.
    return openWith(path, O_RDWR | O_CREAT | O_EXCL);
}

Result<OwnedFile> OwnedFile::createOrTruncate(const std::filesystem::path& path) {
    return openWith(path, O_RDWR | O_CREAT | O_TRUNC);
}

Result<OwnedFile> OwnedFile::openRegular(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(systemError(errno));
    // Owned before the checks, so each early return below closes it.
    OwnedFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return tl::unexpected(systemError(errno));
    // Opening a folder read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) return tl::unexpected(systemError(EISDIR));
    if (!S_ISREG(info.st_mode)) {
        // The source stays own, so the table's system row for EINVAL does not replace this
        // description.
        return tl::unexpected(PlatformError{"no es un archivo normal", EINVAL});
    }
    // Regular files never block; reads go on as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return file;
}

std::optional<PlatformError> OwnedFile::writeAll(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return systemError(errno);
        // Retrying a write that takes nothing could loop forever, so it is reported as a full
        // disk.
        if (written == 0) return systemError(ENOSPC);
        // A write may take only part: of 100 bytes with 60 written, the last 40 go round again.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

std::optional<PlatformError> OwnedFile::truncate(std::int64_t size) {
    if (::ftruncate(fd_, size) != 0) return systemError(errno);
    // ftruncate leaves the file position alone; after a cut, the next write would otherwise land
    // past the end and leave a gap of zeros.
    if (::lseek(fd_, size, SEEK_SET) < 0) return systemError(errno);
    return std::nullopt;
}

std::optional<PlatformError> OwnedFile::syncData() {
    if (::fdatasync(fd_) != 0) return systemError(errno);
    return std::nullopt;
}

std::optional<PlatformError> OwnedFile::syncAll() {
    if (::fsync(fd_) != 0) return systemError(errno);
    return std::nullopt;
}

std::optional<PlatformError> syncFolder(const std::filesystem::path& folder) {
    // An empty path, which parent_path() gives for a bare file name, stands for the current
    // folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return systemError(errno);
    OwnedFile directory(fd);
    // Some file systems cannot sync a directory; that costs durability, not data.
    if (::fsync(fd) != 0 && errno != EINVAL) return systemError(errno);
    return std::nullopt;
}

}  // namespace vexa
