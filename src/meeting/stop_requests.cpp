/*
 * Reads lines from the descriptor until one trims to exactly "stop", case included; input that
 * runs out first gives endOfInput.
 */
#include "meeting/stop_requests.h"

#include "meeting/unicode.h"
#include "platform/line_reader.h"

namespace vexa::meeting {

bool isStopLine(std::string_view line) { return trimSpaces(line) == "stop"; }

StopRequest waitForStopRequest(int fd) {
    platform::LineReader lines(fd);
    while (const auto line = lines.next()) {
        if (isStopLine(*line)) return StopRequest::stopLine;
    }
    return StopRequest::endOfInput;
}

}  // namespace vexa::meeting
