/*
 * Checks how LineReader cuts piped text into lines, including an empty line and an unfinished last
 * one.
 */
#include "base/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fed_pipe.h"

namespace vexa {
namespace {

using vexa::testing::FedPipe;

TEST(LineReader, SplitsLinesAtLineFeedsAndDropsTheirCarriageReturn) {
    FedPipe pipe("uno\ndos\r\n\ntres\r\r\ncuatro\r");
    LineReader reader(pipe.readEnd());
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(*line);
    // Only one carriage return goes, and only before a line feed.
    EXPECT_EQ(lines, (std::vector<std::string>{"uno", "dos", "", "tres\r", "cuatro\r"}));
    EXPECT_EQ(reader.next(), std::nullopt);
}

}  // namespace
}  // namespace vexa
