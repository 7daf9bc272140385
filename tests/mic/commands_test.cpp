/*
 * Pins down both directions of the microphone protocol: text commands parsed into a kind and a
 * session number, and samples packed into binary chunks that carry that number. Bad numbers fall
 * back to a default, while unknown words give no command.
 */
#include "mic/commands.h"

#include <gtest/gtest.h>

#include "mic/chunk.h"

namespace vexa::mic {
namespace {

TEST(MicCommands, StartTakesItsNumberOrOne) {
    // 4294967295 is the largest number that fits 32 bits; one more falls back to 1. Words after
    // the number are ignored, but a carriage return stuck to it spoils it.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"start", 1},         {"start 7", 7},          {"start abc", 1},
        {"start -3", 1},      {"start 4294967296", 1}, {"start +7", 7},
        {"start 0", 0},       {"start -0", 0},         {"  start   5  ", 5},
        {"start 4294967295", 4294967295u},             {"start 5 6", 5},
        {"start 5\r", 1},     {"start +", 1},          {"start 0x10", 1},
    };
    for (const auto& [line, session] : cases) {
        const auto command = parseCommand(line);
        ASSERT_TRUE(command) << line;
        EXPECT_EQ(command->kind, MicCommand::Kind::start) << line;
        EXPECT_EQ(command->session, session) << line;
    }
}

TEST(MicCommands, StopAndNothingElse) {
    EXPECT_EQ(parseCommand("stop")->kind, MicCommand::Kind::stop);
    EXPECT_EQ(parseCommand(" stop now")->kind, MicCommand::Kind::stop);
    // Only spaces separate words, so "start\t5" is a single unknown word.
    for (const std::string line : {"", "  ", "start\t5", "Start 5", "STOP", "stop\t", "begin"}) {
        EXPECT_EQ(parseCommand(line), std::nullopt) << line;
    }
}

TEST(MicChunk, IsLengthSessionAndLittleEndianSamples) {
    const auto bytes = chunk(7, std::vector<std::int16_t>(320, -2));
    ASSERT_EQ(bytes.size(), 8u + 640u);
    // 320 samples take 640 bytes, 0x280, hence 80 02 first. The explicit size keeps the zero bytes
    // in the string.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x80\x02\x00\x00\x07\x00\x00\x00", 8));
    EXPECT_EQ(bytes.substr(8, 2), "\xfe\xff");
}

TEST(MicChunk, ClipsToSixteenBits) {
    const float samples[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.7f, -3.0f};
    // Both ends stop at 32767 in magnitude, so -1.0 does not give -32768.
    EXPECT_EQ(toInt16(samples, std::size(samples)),
              (std::vector<std::int16_t>{0, 16384, -16384, 32767, -32767, 32767, -32767}));
}

}  // namespace
}  // namespace vexa::mic

