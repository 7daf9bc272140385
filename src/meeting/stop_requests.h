#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa::meeting {

// Reads lines from a file descriptor with plain read calls. A line ends at a line feed, which is
// removed together with a carriage return just before it; a last line without a line feed is
// returned as it stands, carriage return included.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line, or absent at the end of input (or when reading fails).
    std::optional<std::string> next();

private:
    bool fill();

    int fd_;
    std::string pending_;
    bool ended_ = false;
};

// "stop", with any tabs and Unicode space separators around it.
bool isStopLine(std::string_view line);

enum class StopRequest { stopLine, endOfInput };

// Blocks until a stop line or the end of input; the host's other lines are ignored.
StopRequest waitForStopRequest(int fd);

}  // namespace vexa::meeting
