#include "meeting/stop_requests.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "meeting/unicode.h"

namespace vexa::meeting {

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
    for (;;) {
        const auto lineFeed = pending_.find('\n');
        if (lineFeed != std::string::npos) {
            auto line = pending_.substr(0, lineFeed);
            pending_.erase(0, lineFeed + 1);
            if (line.ends_with('\r')) line.pop_back();
            return line;
        }
        if (ended_ || !fill()) {
            ended_ = true;
            if (pending_.empty()) return std::nullopt;
            return std::exchange(pending_, {});
        }
    }
}

bool isStopLine(std::string_view line) { return trimSpaces(line) == "stop"; }

StopRequest waitForStopRequest(int fd) {
    LineReader lines(fd);
    while (const auto line = lines.next()) {
        if (isStopLine(*line)) return StopRequest::stopLine;
    }
    return StopRequest::endOfInput;
}

}  // namespace vexa::meeting
