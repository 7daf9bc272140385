#include "base/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/owned_file.h"

namespace vexa {

std::optional<PlatformError> copyRegularFile(const std::filesystem::path& source,
                                             const std::filesystem::path& target) {
    auto from = OwnedFile::openRegular(source);
    if (!from) return from.error();
    auto to = OwnedFile::createNew(target);
    if (!to) return to.error();
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const auto got = ::read(from->fd(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return systemError(errno);
        if (got == 0) return std::nullopt;
        if (auto failure = to->writeAll({buffer.data(), static_cast<std::size_t>(got)})) {
            return failure;
        }
    }
}

}  // namespace vexa
