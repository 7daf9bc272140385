#include "mic/commands.h"

#include <gtest/gtest.h>

namespace vexa::mic {
namespace {

TEST(MicCommands, StartTakesItsNumberOrOne) {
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
    for (const std::string line : {"", "  ", "start\t5", "Start 5", "STOP", "stop\t", "begin"}) {
        EXPECT_EQ(parseCommand(line), std::nullopt) << line;
    }
}

}  // namespace
}  // namespace vexa::mic


namespace vexa::mic {
namespace {

TEST(ChosenMicrophone, IsTheLastOptionElsePulseSource) {
    const struct {
        std::vector<std::string> arguments;
        const char* pulseSource;
        std::string chosen;
    } cases[] = {
        {{}, nullptr, ""},
        {{}, "alsa_input.usb", "alsa_input.usb"},
        {{"--microfono=Micrófono USB"}, "alsa_input.usb", "Micrófono USB"},
        {{"--microfono=a", "--microfono=b"}, nullptr, "b"},
        {{"--microfono", "a"}, nullptr, ""},
        {{"--microfono="}, "x", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosenMicrophone(c.arguments, c.pulseSource), c.chosen)
            << ::testing::PrintToString(c.arguments);
    }
}

}  // namespace
}  // namespace vexa::mic
