#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "base/error.h"

namespace vexa {

// A file descriptor this program opened itself and closes when it goes. Files are opened by us,
// never by a library from a path, so that a name is only ever a name (a folder called
// "reunion-10:30" is not a protocol), and so that we can make what we wrote durable.
class OwnedFile {
public:
    OwnedFile() = default;
    explicit OwnedFile(int fd) : fd_(fd) {}
    ~OwnedFile();
    OwnedFile(OwnedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFile& operator=(OwnedFile&& other) noexcept;

    // A new file that must not exist yet: nothing already on disk is ever overwritten.
    static Result<OwnedFile> createNew(const std::filesystem::path& path);
    // A file created, or emptied when it exists.
    static Result<OwnedFile> createOrTruncate(const std::filesystem::path& path);
    // An existing regular file, for reading. Opened without blocking and checked on the opened
    // descriptor, so a FIFO or a device swapped in under the name cannot hang the reader.
    static Result<OwnedFile> openRegular(const std::filesystem::path& path);

    int fd() const { return fd_; }
    // Every byte, or an error; a write interrupted by a signal goes on.
    std::optional<PlatformError> writeAll(std::span<const std::uint8_t> bytes);
    std::optional<PlatformError> truncate(std::int64_t size);
    std::optional<PlatformError> syncData();
    std::optional<PlatformError> syncAll();

private:
    int fd_ = -1;
};

// The errno of the last failed call, as an error.
PlatformError systemError(int code);

// Makes a creation, removal or rename inside `folder` durable.
std::optional<PlatformError> syncFolder(const std::filesystem::path& folder);

}  // namespace vexa
