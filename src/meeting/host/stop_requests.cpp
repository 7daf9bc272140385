/*
 * Reads lines from the host until one is a stop line; running out of lines also ends the wait,
 * reported as its own result.
 */
#include "meeting/host/stop_requests.h"

#include "base/line_reader.h"
#include "meeting/host/unicode.h"

namespace vexa::meeting {

bool isStopLine(std::string_view line) { return trimSpaces(line) == "stop"; }

StopRequest waitForStopRequest(int fd) {
    LineReader lines(fd);
    while (const auto line = lines.next()) {
        if (isStopLine(*line)) return StopRequest::stopLine;
    }
    return StopRequest::endOfInput;
}

}  // namespace vexa::meeting
