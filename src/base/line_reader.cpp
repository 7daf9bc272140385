/*
 * Splits a descriptor's bytes into lines, keeping what was read past a line feed for later calls.
 */
#include "base/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vexa {

bool LineReader::fill() {
    char buffer[4096];
    for (;;) {
        const auto count = ::read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }
}

std::optional<std::string> LineReader::next() {
    // Buffered lines are served before reading again, so one read may answer several calls, and a
    // long line may take several reads.
    for (;;) {
        const auto lineFeed = pending_.find('\n');
        if (lineFeed != std::string::npos) {
            auto line = pending_.substr(0, lineFeed);
            pending_.erase(0, lineFeed + 1);
            if (line.ends_with('\r')) line.pop_back();
            return line;
        }
        if (ended_ || !fill()) {
            // Remembered so that the descriptor is not read again: the leftover is handed out
            // once, then calls answer nullopt.
            ended_ = true;
            if (pending_.empty()) return std::nullopt;
            return std::exchange(pending_, {});
        }
    }
}

}  // namespace vexa
