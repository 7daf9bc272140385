/*
 * Writes a whole string to a descriptor, going on after partial writes and interrupting signals.
 */
#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace vexa {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // Bytes written before a failure stay written; the caller learns only that the rest did
        // not go out.
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace vexa
