#include "base/line_reader.h"
#include "meeting/host/stop_requests.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace vexa::meeting {
namespace {

// A pipe fed from a thread, as the host feeds standard input; the write end closes afterwards.
class FedPipe {
public:
    explicit FedPipe(std::string bytes) {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            // Byte by byte, so that lines also arrive split across reads.
            for (const char c : bytes) EXPECT_EQ(::write(fds_[1], &c, 1), 1);
            ::close(fds_[1]);
        });
    }
    ~FedPipe() {
        writer_.join();
        ::close(fds_[0]);
    }
    int readEnd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    std::thread writer_;
};

TEST(LineReader, SplitsLinesAtLineFeedsAndDropsTheirCarriageReturn) {
    FedPipe pipe("uno\ndos\r\n\ntres\r\r\ncuatro\r");
    LineReader reader(pipe.readEnd());
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"uno", "dos", "", "tres\r", "cuatro\r"}));
    EXPECT_EQ(reader.next(), std::nullopt);
}

TEST(StopLine, IsStopWithSpacesAroundIt) {
    for (const std::string line : {"stop", "  stop", "stop\t", " \t stop \t ",
                                   "\u00a0stop\u3000", "\u2003stop\u202f"}) {
        EXPECT_TRUE(isStopLine(line)) << line;
    }
    for (const std::string line : {"STOP", "Stop", "stop now", "stop\r", "\nstop", "st op",
                                   "\u200bstop", "stop.", "", "\xffstop"}) {
        EXPECT_FALSE(isStopLine(line)) << line;
    }
}

TEST(StopRequest, ComesFromAStopLineOrTheEndOfInput) {
    const std::pair<std::string, StopRequest> cases[] = {
        {"stop\n", StopRequest::stopLine},
        {"hola\nSTOP\nstop now\n \tstop\t\nnever read\n", StopRequest::stopLine},
        {"stop\r\n", StopRequest::stopLine},
        {"x\nstop", StopRequest::stopLine},  // a last line without its line feed still counts
        {"", StopRequest::endOfInput},
        {"STOP\nstop now\nstop\r", StopRequest::endOfInput},
    };
    for (const auto& [input, request] : cases) {
        FedPipe pipe(input);
        EXPECT_EQ(waitForStopRequest(pipe.readEnd()), request) << input;
    }
}

}  // namespace
}  // namespace vexa::meeting
