/*
 * Copies and compares regular files in blocks of 64 KiB, so memory use does not grow with the
 * file.
 */
#include "base/file_copy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/owned_file.h"

namespace vexa {

std::optional<PlatformError> copyRegularFile(const std::filesystem::path& source,
                                             const std::filesystem::path& target) {
    // The source is opened before the target is created, so a source that cannot be opened leaves
    // no empty target behind.
    auto from = OwnedFile::openRegular(source);
    if (!from) return from.error();
    auto to = OwnedFile::createNew(target);
    if (!to) return to.error();
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const auto got = ::read(from->fd(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // A copy that fails midway returns with the bytes written so far still in the target.
        if (got < 0) return systemError(errno);
        if (got == 0) return std::nullopt;
        if (auto failure = to->writeAll({buffer.data(), static_cast<std::size_t>(got)})) {
            return failure;
        }
    }
}

bool sameBytes(const std::filesystem::path& first, const std::filesystem::path& second) {
    auto a = OwnedFile::openRegular(first);
    auto b = OwnedFile::openRegular(second);
    if (!a || !b) return false;
    std::vector<std::uint8_t> left(64 * 1024);
    std::vector<std::uint8_t> right(left.size());
    for (std::int64_t offset = 0;;) {
        const auto got = ::pread(a->fd(), left.data(), left.size(), offset);
        const auto other = ::pread(b->fd(), right.data(), right.size(), offset);
        // Reads of different lengths count as a difference, which is how files of unequal size are
        // told apart.
        if (got < 0 || got != other) return false;
        // Both files ended at the same offset with all earlier blocks equal; two empty files get
        // here on the first pass.
        if (got == 0) return true;
        if (!std::equal(left.begin(), left.begin() + got, right.begin())) return false;
        offset += got;
    }
}

}  // namespace vexa
