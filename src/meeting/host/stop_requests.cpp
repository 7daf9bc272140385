#include "meeting/host/stop_requests.h"

#include "base/line_reader.h"
#include "meeting/host/unicode.h"

namespace vexa::meeting {

bool isStopLine(std::string_view line) { return hostLine(line) == HostLine::stop; }

HostLine hostLine(std::string_view line) {
    const auto word = trimSpaces(line);
    if (word == "stop") return HostLine::stop;
    if (word == "pausa") return HostLine::pause;
    if (word == "sigue") return HostLine::resume;
    return HostLine::other;
}

StopRequest waitForStopRequest(int fd) { return waitForStopRequest(fd, [](HostLine) {}); }

StopRequest waitForStopRequest(int fd, const std::function<void(HostLine)>& steer) {
    LineReader lines(fd);
    while (const auto line = lines.next()) {
        const auto kind = hostLine(*line);
        if (kind == HostLine::stop) return StopRequest::stopLine;
        if (kind != HostLine::other) steer(kind);
    }
    return StopRequest::endOfInput;
}

}  // namespace vexa::meeting
