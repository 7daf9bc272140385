#include "meeting/command_line.h"

#include <gtest/gtest.h>

namespace vexa::meeting {
namespace {

using Arguments = std::vector<std::string>;

// Hosts show it as it is: written out here, so a change of a single character fails.
TEST(CommandLine, UsageTextIsExact) {
    EXPECT_EQ(usageText,
              "Uso: vexa-meeting record <carpeta> [--sin-procesado] | vexa-meeting merge "
              "<carpeta> <salida.m4a> | vexa-meeting microfonos");
}

TEST(CommandLine, RefusesWhatIsNotACommand) {
    const Arguments cases[] = {
        {}, {"Record", "x"}, {"MERGE", "a", "b"}, {"grabar", "x"}, {"record"},
        {"record", "--foo"}, {"record", "--sin-procesado"}, {"record", "--pistas"}, {"merge"},
        {"merge", "a"}, {""},
        {"Microfonos"}, {"micrófonos"},
    };
    for (const auto& arguments : cases) {
        EXPECT_TRUE(std::holds_alternative<UsageError>(parseCommandLine(arguments)))
            << ::testing::PrintToString(arguments);
    }
}

struct RecordCase {
    Arguments arguments;
    std::string folder;
    bool voiceProcessing;
    std::string microphone = {};
    bool tracks = false;
};

TEST(CommandLine, RecordTakesTheFirstOperandAndTheOption) {
    const RecordCase cases[] = {
        {{"record", "/x/reunion"}, "/x/reunion", true},
        {{"record", "--sin-procesado", "/x/reunion"}, "/x/reunion", false},
        {{"record", "/x/reunion", "--sin-procesado", "other"}, "/x/reunion", false},
        {{"record", "--foo", "a", "b"}, "a", true},
        {{"record", "a", "--Sin-procesado"}, "a", true},
        {{"record", "-x"}, "-x", true},  // a single dash is an operand
        {{"record", ""}, "", true},
        // The chosen microphone is written with "=", so an older parser takes no folder from it.
        {{"record", "--microfono=Micrófono USB", "a"}, "a", true, "Micrófono USB"},
        {{"record", "a", "--microfono=x", "--microfono=alsa_input.usb"}, "a", true,
         "alsa_input.usb"},
        {{"record", "a", "--microfono", "b"}, "a", true, ""},
        {{"record", "a", "--microfono="}, "a", true, ""},
        {{"record", "--pistas", "a"}, "a", true, "", true},
        {{"record", "a", "--sin-procesado", "--pistas"}, "a", false, "", true},
        {{"record", "a", "--Pistas"}, "a", true, "", false},
        {{"record", "a", "--pistas=no"}, "a", true, "", false},
    };
    for (const auto& c : cases) {
        const auto command = parseCommandLine(c.arguments);
        ASSERT_TRUE(std::holds_alternative<RecordOptions>(command))
            << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(std::get<RecordOptions>(command).folder, c.folder);
        EXPECT_EQ(std::get<RecordOptions>(command).voiceProcessing, c.voiceProcessing);
        EXPECT_EQ(std::get<RecordOptions>(command).microphone, c.microphone);
        EXPECT_EQ(std::get<RecordOptions>(command).tracks, c.tracks);
    }
}

TEST(CommandLine, MergeTakesFolderAndOutputByPosition) {
    for (const auto& arguments : {Arguments{"merge", "a", "b"}, Arguments{"merge", "a", "b", "c"}}) {
        const auto command = parseCommandLine(arguments);
        ASSERT_TRUE(std::holds_alternative<MergeOptions>(command));
        EXPECT_EQ(std::get<MergeOptions>(command).folder, "a");
        EXPECT_EQ(std::get<MergeOptions>(command).output, "b");
    }
    const auto dashed = parseCommandLine({"merge", "--sin-procesado", "--x"});
    ASSERT_TRUE(std::holds_alternative<MergeOptions>(dashed));
    EXPECT_EQ(std::get<MergeOptions>(dashed).folder, "--sin-procesado");
}

TEST(CommandLine, MicrophonesTakesNothing) {
    for (const auto& arguments : {Arguments{"microfonos"}, Arguments{"microfonos", "x", "--y"}}) {
        EXPECT_TRUE(std::holds_alternative<MicrophonesOptions>(parseCommandLine(arguments)));
    }
}

}  // namespace
}  // namespace vexa::meeting
