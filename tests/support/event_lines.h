#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vexa::testing {

inline std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(output.substr(start, end - start));
    }
    return lines;
}

inline std::string typeOf(const std::string& line) {
    std::smatch match;
    return std::regex_search(line, match, std::regex("^\\{\"type\":\"(\\w+)\"")) ? match[1].str()
                                                                               : "";
}

// The lines that are not `level` events, which come with every buffer.
inline std::vector<std::string> withoutLevels(const std::string& output) {
    std::vector<std::string> out;
    for (const auto& line : linesOf(output)) {
        if (typeOf(line) != "level") out.push_back(line);
    }
    return out;
}

// What a host shows or acts on: the lines that are neither `level` nor `part` events.
inline std::vector<std::string> saying(const std::string& output) {
    std::vector<std::string> out;
    for (const auto& line : linesOf(output)) {
        if (typeOf(line) != "level" && typeOf(line) != "part") out.push_back(line);
    }
    return out;
}

// The file of each `part` event, in order (names without characters JSON escapes).
inline std::vector<std::string> toldParts(const std::string& output) {
    std::vector<std::string> files;
    std::smatch match;
    for (const auto& line : linesOf(output)) {
        if (typeOf(line) == "part" &&
            std::regex_search(line, match, std::regex("\"file\":\"([^\"]*)\""))) {
            files.push_back(match[1].str());
        }
    }
    return files;
}

// The "seconds" of the last line that has them: recorded so far, or in all once stopped.
inline double lastSeconds(const std::string& output) {
    const auto lines = linesOf(output);
    std::smatch match;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (typeOf(*line) == "part") continue;  // a part's own length, not the recording's
        if (std::regex_search(*line, match, std::regex("\"seconds\":([0-9.]+)"))) {
            return std::stod(match[1].str());
        }
    }
    return -1;
}

// Waits until the recording has at least one more whole second.
// Stops a recording with a stop line, as a host does, and answers everything it wrote, checking
// that it ended well: status 0, `stopped` last.
inline std::string stopAsAHost(ChildProcess& child) {
    child.write("stop\n");
    const auto output = child.readOutput();
    const auto status = child.wait();
    EXPECT_TRUE(status.exited && status.code == 0) << output;
    EXPECT_EQ(typeOf(linesOf(output).back()), "stopped") << output;
    return output;
}

// Reads until the recorder tells that its server went away. A server killed with its
// microphone's player may be heard either way: the server lost ("La grabación se detuvo sola"),
// or the microphone gone with no server to record another ("No pudo seguir grabando").
inline std::string readUntilTheServerIsMissed(ChildProcess& child,
                                              std::chrono::milliseconds limit) {
    return child.readOutputUntil(
        [](const std::string& output) {
            return output.find("La grabación se detuvo sola") != std::string::npos ||
                   output.find("No pudo seguir grabando") != std::string::npos;
        },
        limit);
}

inline void waitForMoreAudio(ChildProcess& child) {
    const auto seconds = static_cast<int>(lastSeconds(child.readLines(0)));
    child.readOutputUntil(
        [seconds](const std::string& output) { return lastSeconds(output) >= seconds + 2; });
}

}  // namespace vexa::testing
