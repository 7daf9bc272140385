#pragma once

#include <string_view>

namespace vexa::meeting {

// "stop", with any tabs and Unicode space separators around it.
bool isStopLine(std::string_view line);

enum class StopRequest { stopLine, endOfInput };

// Blocks until a stop line or the end of input; the host's other lines are ignored.
StopRequest waitForStopRequest(int fd);

}  // namespace vexa::meeting
