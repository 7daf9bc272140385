/*
 * Tables of input and expected result for the text that goes into and comes out of vexa-mic:
 * command lines, the choice of microphone, the program's arguments and the lines that name the
 * device. An empty chosen name stands for no choice, both where it is worked out and where the
 * lines are made.
 */
#include "mic/commands.h"

#include <gtest/gtest.h>

#include "mic/arguments.h"

namespace vexa::mic {
namespace {

TEST(MicCommands, StartTakesItsNumberOrOne) {
    // The number must be a whole word of decimal digits, with an optional sign, that fits 32
    // unsigned bits; anything else falls back to 1. So 4294967296, one past the largest, gives 1
    // instead of wrapping to 0, and "5\r" gives 1 because the carriage return stays part of the
    // word.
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
    // Only spaces separate words and case counts, so "start\t5" is one unknown word, while the
    // extra word in " stop now" above is ignored.
    for (const std::string line : {"", "  ", "start\t5", "Start 5", "STOP", "stop\t", "begin"}) {
        EXPECT_EQ(parseCommand(line), std::nullopt) << line;
    }
}

}  // namespace
}  // namespace vexa::mic


namespace vexa::mic {
namespace {

TEST(ChosenMicrophone, IsTheLastOptionElsePulseSource) {
    // An empty value counts as no option and falls through to pulseSource. The form without "="
    // chooses nothing here.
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

namespace vexa::mic {
namespace {

TEST(MicArguments, AskForHelpVersionOrStreamingAndRefuseLookAlikes) {
    using Kind = Arguments::Kind;
    // Help wins even after a valid option. A near miss in case, accent, spelling or a lacking "="
    // is refused, while an option that resembles none is let through.
    const std::pair<std::vector<std::string>, Kind> cases[] = {
        {{}, Kind::stream},
        {{"--microfono=usb"}, Kind::stream},
        {{"--de-otra-version"}, Kind::stream},  // like none of ours: ignored
        {{"--help"}, Kind::help},
        {{"-h"}, Kind::help},
        {{"--microfono=usb", "--help"}, Kind::help},
        {{"--version"}, Kind::version},
        {{"--microfono"}, Kind::usageError},
        {{"--Microfono=usb"}, Kind::usageError},
        {{"--micrófono=usb"}, Kind::usageError},
        {{"--hepl"}, Kind::usageError},
    };
    for (const auto& [arguments, kind] : cases) {
        EXPECT_EQ(parseArguments(arguments).kind, kind) << ::testing::PrintToString(arguments);
    }
}

TEST(MicArguments, NameTheStreamedMicrophoneAndAMissingChosenOne) {
    using capture::AudioDevice;
    using capture::DefaultDevices;
    const DefaultDevices usb{true, AudioDevice{"alsa_input.usb", "Micrófono USB"}, std::nullopt};
    // A device with an id but no description is still announced, as "sin nombre".
    const DefaultDevices unnamed{true, AudioDevice{"x", std::nullopt}, std::nullopt};
    const std::string missing =
        "aviso no encuentra el micrófono elegido (otro): transmite el predeterminado hasta que "
        "aparezca";
    EXPECT_EQ(microphoneLines(usb, ""), std::vector<std::string>{"microfono Micrófono USB"});
    EXPECT_EQ(microphoneLines(usb, "alsa_input.usb"),
              std::vector<std::string>{"microfono Micrófono USB"});
    EXPECT_EQ(microphoneLines(usb, "Micrófono USB"),
              std::vector<std::string>{"microfono Micrófono USB"});
    // The choice may match the id or the description; when it matches neither, the warning follows
    // the line of the device really streamed.
    EXPECT_EQ(microphoneLines(usb, "otro"),
              (std::vector<std::string>{"microfono Micrófono USB", missing}));
    EXPECT_EQ(microphoneLines(unnamed, ""), std::vector<std::string>{"microfono sin nombre"});
    EXPECT_EQ(microphoneLines(DefaultDevices::none(), "otro"),
              (std::vector<std::string>{"microfono ninguno", missing}));
    // Not knowing the devices differs from knowing there are none: no line is made, not even the
    // warning.
    EXPECT_TRUE(microphoneLines(DefaultDevices::unknown(), "otro").empty());  // a hung server
}

}  // namespace
}  // namespace vexa::mic
