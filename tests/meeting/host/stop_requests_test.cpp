/*
 * Checks what counts as a request to stop, first on single lines and then on whole inputs read
 * through a pipe, where the end of input is the other answer.
 */
#include "meeting/host/stop_requests.h"

#include <gtest/gtest.h>

#include "support/fed_pipe.h"

namespace vexa::meeting {
namespace {

using vexa::testing::FedPipe;

TEST(StopLine, IsStopWithSpacesAroundIt) {
    for (const std::string line : {"stop", "  stop", "stop\t", " \t stop \t ",
                                   "\u00a0stop\u3000", "\u2003stop\u202f"}) {
        EXPECT_TRUE(isStopLine(line)) << line;
    }
    // A carriage return is not among the spaces allowed around the word, so "stop\r" is refused
    // here. In the inputs below, the same bytes stop when a line feed follows them, but not when
    // the input ends there.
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
