#pragma once

#include <optional>
#include <string>

namespace vexa {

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

}  // namespace vexa
