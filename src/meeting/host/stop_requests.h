#pragma once

#include <functional>
#include <string_view>

namespace vexa::meeting {

// "stop", with any tabs and Unicode space separators around it.
bool isStopLine(std::string_view line);

// The host's lines that steer a recording, each trimmed as a stop line is.
enum class HostLine { stop, pause, resume, other };
HostLine hostLine(std::string_view line);

enum class StopRequest { stopLine, endOfInput };

// Blocks until a stop line or the end of input; the host's other lines are ignored.
StopRequest waitForStopRequest(int fd);

// As waitForStopRequest, handing each pause and resume line to `steer` as it comes.
StopRequest waitForStopRequest(int fd, const std::function<void(HostLine)>& steer);

}  // namespace vexa::meeting
