/*
 * Feeds argument lists, without the program's name, straight to parseCommandLine and checks what
 * comes back: a variant that holds one command's options, a request for help or the version, or a
 * usage error. Where fields are compared, the kind is asserted first, because std::get throws when
 * the variant holds another one. The usage text is pinned to the character and also forms the end
 * of the messages for mistyped options, so a change to it shows in both places. The tests share no
 * state and can run in any order.
 */
#include "meeting/command_line.h"

#include <gtest/gtest.h>

namespace vexa::meeting {
namespace {

using Arguments = std::vector<std::string>;

// Hosts show it as it is: written out here, so a change of a single character fails.
TEST(CommandLine, UsageTextIsExact) {
    // The literals join with nothing between them, so the space at the end of a piece is part of
    // the expected text.
    EXPECT_EQ(usageText,
              "Uso: vexa-meeting record <carpeta> [--sin-procesado] [--pistas] "
              "[--microfono=NOMBRE] | vexa-meeting merge <carpeta> <salida.m4a> | vexa-meeting "
              "microfonos | vexa-meeting --help | vexa-meeting --version");
}

// Commands are matched exactly, capitals and accents included. Options do not count as operands,
// so "record --pistas" still lacks its folder, and merge needs both of its names.
TEST(CommandLine, RefusesWhatIsNotACommand) {
    // The first case has no arguments at all, while {""} has one that is empty; both are refused.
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

// A row that leaves out the last two fields still checks them: it expects no chosen microphone and
// no tracks.
struct RecordCase {
    Arguments arguments;
    std::string folder;
    bool voiceProcessing;
    std::string microphone = {};
    bool tracks = false;
};

TEST(CommandLine, RecordTakesTheFirstOperandAndTheOption) {
    // Options may stand before or after the folder, and operands after the first are ignored:
    // "--foo a b" records into "a". When the microphone is given twice the last one holds, and an
    // empty name equals none given. An empty folder name passes the parser.
    const RecordCase cases[] = {
        {{"record", "/x/reunion"}, "/x/reunion", true},
        {{"record", "--sin-procesado", "/x/reunion"}, "/x/reunion", false},
        {{"record", "/x/reunion", "--sin-procesado", "other"}, "/x/reunion", false},
        {{"record", "--foo", "a", "b"}, "a", true},
        {{"record", "-x"}, "-x", true},  // a single dash is an operand
        {{"record", ""}, "", true},
        // The chosen microphone is written with "=", so an older parser takes no folder from it.
        {{"record", "--microfono=Micrófono USB", "a"}, "a", true, "Micrófono USB"},
        {{"record", "a", "--microfono=x", "--microfono=alsa_input.usb"},
         "a",
         true,
         "alsa_input.usb"},
        {{"record", "a", "--microfono="}, "a", true, ""},
        {{"record", "--pistas", "a"}, "a", true, "", true},
        {{"record", "a", "--sin-procesado", "--pistas"}, "a", false, "", true},
        {{"record", "a", "--grabar-todo"}, "a", true, "", false},  // nothing like ours
    };
    for (const auto& c : cases) {
        const auto command = parseCommandLine(c.arguments);
        // Ends the whole test at the first row that is not a record command, so the rows after it
        // are not tried.
        ASSERT_TRUE(std::holds_alternative<RecordOptions>(command))
            << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(std::get<RecordOptions>(command).folder, c.folder);
        EXPECT_EQ(std::get<RecordOptions>(command).voiceProcessing, c.voiceProcessing);
        EXPECT_EQ(std::get<RecordOptions>(command).microphone, c.microphone);
        EXPECT_EQ(std::get<RecordOptions>(command).tracks, c.tracks);
    }
}

// A typo of one of our options must not record something else without a word: before, each of
// these recorded (--pista without tracks, --microfono NOMBRE into a folder named NOMBRE).
TEST(CommandLine, AnOptionThatLooksLikeOursIsAUsageErrorNamingIt) {
    // Each row is near an option in its own way: a letter missing, a capital, a value where none
    // is taken, a hyphen left out, a value not joined with "=", an accent. The message repeats the
    // option as typed, value included, and then suggests the right spelling.
    const std::pair<Arguments, std::string> cases[] = {
        {{"record", "a", "--pista"}, "No conoce la opción --pista (¿--pistas?). "},
        {{"record", "a", "--Pistas"}, "No conoce la opción --Pistas (¿--pistas?). "},
        {{"record", "a", "--pistas=no"}, "No conoce la opción --pistas=no (¿--pistas?). "},
        {{"record", "a", "--Sin-procesado"},
         "No conoce la opción --Sin-procesado (¿--sin-procesado?). "},
        {{"record", "a", "--sinprocesado"},
         "No conoce la opción --sinprocesado (¿--sin-procesado?). "},
        {{"record", "a", "--microfono", "b"},
         "No conoce la opción --microfono (¿--microfono=NOMBRE?). "},
        {{"record", "--micrófono=x", "a"},
         "No conoce la opción --micrófono=x (¿--microfono=NOMBRE?). "},
    };
    for (const auto& [arguments, said] : cases) {
        const auto command = parseCommandLine(arguments);
        ASSERT_TRUE(std::holds_alternative<UsageError>(command))
            << ::testing::PrintToString(arguments);
        // The sentence ends in a space because the usage text follows it directly.
        EXPECT_EQ(std::get<UsageError>(command).message, said + std::string(usageText));
    }
}

// The unknown options are kept whole, values included, in the order given, and the folder is still
// found between them.
TEST(CommandLine, AnOptionLikeNoneOfOursIsIgnoredAndKeptForANote) {
    const auto command = parseCommandLine({"record", "--grabar-todo", "a", "--x=1"});
    ASSERT_TRUE(std::holds_alternative<RecordOptions>(command));
    EXPECT_EQ(std::get<RecordOptions>(command).folder, "a");
    EXPECT_EQ(std::get<RecordOptions>(command).unknownOptions,
              (std::vector<std::string>{"--grabar-todo", "--x=1"}));
}

// In the command's place, or among record's or merge's own arguments. Before, "record -h"
// recorded into a folder named -h and "merge --help" was a usage error.
TEST(CommandLine, HelpIsAskedInPlaceOfTheCommandOrAfterRecordOrMerge) {
    // Help wins over what would otherwise be an error: a missing folder or output, or the mistyped
    // --pista. "-h" is thus the exception to the rule that a single dash makes an operand, as "-x"
    // does for record.
    for (const auto& arguments :
         {Arguments{"--help"}, Arguments{"-h"}, Arguments{"-h", "x"},
          Arguments{"record", "a", "--help"}, Arguments{"record", "-h"},
          Arguments{"record", "--help"}, Arguments{"record", "a", "--pista", "-h"},
          Arguments{"merge", "--help"}, Arguments{"merge", "-h"}, Arguments{"merge", "a", "b", "-h"},
          Arguments{"merge", "a", "--help"}}) {
        EXPECT_TRUE(std::holds_alternative<HelpRequest>(parseCommandLine(arguments)))
            << ::testing::PrintToString(arguments);
    }
    EXPECT_TRUE(std::holds_alternative<VersionRequest>(parseCommandLine({"--version"})));
    // A folder named -h is given with its path.
    const auto folder = parseCommandLine({"record", "./-h"});
    // "./-h" is not the help option letter for letter, so it passes as an ordinary operand for
    // both commands.
    ASSERT_TRUE(std::holds_alternative<RecordOptions>(folder));
    EXPECT_EQ(std::get<RecordOptions>(folder).folder, "./-h");
    const auto merge = parseCommandLine({"merge", "./-h", "./-h.m4a"});
    ASSERT_TRUE(std::holds_alternative<MergeOptions>(merge));
    EXPECT_EQ(std::get<MergeOptions>(merge).folder, "./-h");
}

// Every option and command is in the usage and the help, so neither can lag behind the parser.
TEST(CommandLine, UsageAndHelpNameEveryCommandAndOption) {
    // One list is searched for in both texts, so a new command or option needs adding here once.
    // "microfonos" is not met by "--microfono=NOMBRE", which lacks the final s.
    for (const std::string_view word : {"record", "merge", "microfonos", "--sin-procesado",
                                        "--pistas", "--microfono=NOMBRE", "--help", "--version"}) {
        EXPECT_NE(usageText.find(word), std::string_view::npos) << word;
        EXPECT_NE(helpText.find(word), std::string_view::npos) << word;
    }
    EXPECT_NE(helpText.find("-h"), std::string_view::npos);
}

// A third operand is ignored. Unlike record, merge takes words with dashes as names, even one that
// is an option of record, so "--sin-procesado" becomes the folder; only the help options are set
// apart.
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

// Whatever follows the command is ignored, dashed or not, and gives no usage error.
TEST(CommandLine, MicrophonesTakesNothing) {
    for (const auto& arguments : {Arguments{"microfonos"}, Arguments{"microfonos", "x", "--y"}}) {
        EXPECT_TRUE(std::holds_alternative<MicrophonesOptions>(parseCommandLine(arguments)));
    }
}

}  // namespace
}  // namespace vexa::meeting
