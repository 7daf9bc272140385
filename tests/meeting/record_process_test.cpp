// vexa-meeting run as the host runs it: arguments, environment, standard streams and signals.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "media/aac_file_writer.h"
#include "meeting/command_line.h"
#include "meeting/merge/staged_output.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using vexa::testing::ChildProcess;
using vexa::testing::ExitStatus;

// Compared with the child's whole output, so a single stray character before or after the event
// fails the test. usageText goes in unescaped, which matches only while it holds nothing that JSON
// has to escape, such as a quote or a line break.
const std::string usageLine =
    "{\"type\":\"error\",\"message\":\"" + std::string(usageText) + "\",\"code\":\"uso\"}\n";

// Runs the built program as a child process against paths in a temporary folder of each test's
// own, and judges it by its output, its exit and what it leaves on disk.
class VexaMeeting : public ::testing::Test {
protected:
    // The caller owns the child. Tests that must not reach a real sound server pass
    // noSoundServer() as the environment.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments,
                                        ChildProcess::Options::Environment env = {}) {
        return std::make_unique<ChildProcess>(
            VEXA_MEETING_BINARY, ChildProcess::Options{std::move(arguments), std::move(env)});
    }
    // Neither level exists until a test makes it, so a test can tell whether the program also
    // removed the parent it had to create. The accent checks that a name outside ASCII gets
    // through the arguments.
    std::filesystem::path folder() const { return dir.path() / "reunión" / "hoy"; }

    // The exit code means something only if the child exited by itself, so death by a signal is
    // checked first and named in the failure.
    static void expectEndedWith(ChildProcess& child, int code) {
        const ExitStatus status = child.wait();
        EXPECT_TRUE(status.exited) << "ended by signal " << status.signal;
        EXPECT_EQ(status.code, code);
    }

    vexa::testing::TempDir dir;
};

// The cases are no command, a command in the wrong case, record without a folder, an option where
// the folder should be, merge with one path of two, and a word that is no command.
TEST_F(VexaMeeting, AnswersEveryUsageErrorWithTheUsageLineAndStatusOne) {
    const std::vector<std::string> cases[] = {
        {}, {"Record", "x"}, {"record"}, {"record", "--foo"}, {"merge", "a"}, {"unir", "a", "b"},
    };
    for (const auto& arguments : cases) {
        auto child = start(arguments);
        EXPECT_EQ(child->readOutput(), usageLine) << ::testing::PrintToString(arguments);
        expectEndedWith(*child, 1);
    }
}

// It used to take three seconds and leave the folders it made (reunión/hoy) behind.
TEST_F(VexaMeeting, WithoutASoundServerItFailsAndLeavesNoFolderItMade) {
    auto child = start({"record", folder().string(), "--pistas"}, vexa::testing::noSoundServer());
    const auto output = child->readOutput();
    const auto lines = vexa::testing::linesOf(output);
    ASSERT_EQ(lines.size(), 1u) << output;
    // rfind with position 0 matches only at the start of the line, so this is a prefix test. The
    // cause that follows the prefix is left open.
    EXPECT_EQ(lines[0].rfind("{\"type\":\"error\",\"message\":\"No se pudo grabar: ", 0), 0u);
    EXPECT_NE(lines[0].find(",\"code\":\"sin-servidor\"}"), std::string::npos) << lines[0];
    expectEndedWith(*child, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "reunión")) << "a folder it made is left";
}

// A folder that was there before stays, with what it holds.
TEST_F(VexaMeeting, AFailedStartLeavesAFolderThatWasThere) {
    std::filesystem::create_directories(folder());
    auto child = start({"record", folder().string()}, vexa::testing::noSoundServer());
    child->readOutput();
    expectEndedWith(*child, 1);
    EXPECT_TRUE(std::filesystem::is_directory(folder()));
}

// Help wins over what would otherwise be an error: record -h names no folder and still ends with
// status 0.
TEST_F(VexaMeeting, HelpAndVersionGoToStandardOutputWithStatusZero) {
    for (const auto& asked :
         {std::vector<std::string>{"--help"}, {"-h"}, {"record", "x", "--help"}, {"record", "-h"},
          {"merge", "--help"}, {"merge", "x", "-h"}}) {
        auto child = start(asked);
        const auto output = child->readOutput();
        EXPECT_EQ(output, std::string(helpText)) << ::testing::PrintToString(asked);
        expectEndedWith(*child, 0);
    }
    auto child = start({"--version"});
    EXPECT_EQ(child->readOutput(), "vexa-meeting " VEXA_VERSION "\n");
    expectEndedWith(*child, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x"));
}

// Before, --pista recorded without tracks and --microfono NOMBRE recorded into a folder NOMBRE.
TEST_F(VexaMeeting, AnOptionThatLooksLikeOursIsAUsageErrorBeforeAnythingIsMade) {
    for (const auto& arguments : {std::vector<std::string>{"record", folder().string(), "--pista"},
                                  {"record", "--microfono", "Micrófono USB"}}) {
        auto child = start(arguments);
        const auto output = child->readOutput();
        // The two cases name different options, so only the code and the shared beginning of the
        // message are checked.
        EXPECT_NE(output.find("\"code\":\"uso\"}\n"), std::string::npos) << output;
        EXPECT_NE(output.find("No conoce la opción --"), std::string::npos) << output;
        expectEndedWith(*child, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "reunión"));
    EXPECT_FALSE(std::filesystem::exists("Micrófono USB"));
}

// Unlike a near miss such as --pista, an option that resembles none of ours does not stop the run:
// the note comes first, then the run goes on to fail for want of a server.
TEST_F(VexaMeeting, AnUnknownOptionIsIgnoredWithANote) {
    auto child =
        start({"record", folder().string(), "--de-otra-version"}, vexa::testing::noSoundServer());
    const auto lines = vexa::testing::linesOf(child->readOutput());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "{\"type\":\"note\",\"text\":\"No conoce la opción --de-otra-version: no la tiene "
              "en cuenta\",\"code\":\"opcion-desconocida\"}");
    expectEndedWith(*child, 1);  // for the missing server, not the option
}

// 9223372036854775807 is the largest 64-bit signed number, so adding one for the next part would
// overflow. The refusal has to be the only line of output.
TEST_F(VexaMeeting, RefusesAFolderWhoseLastPartNumberCannotBeFollowedBeforeWritingAnything) {
    std::filesystem::create_directories(folder());
    // One byte is enough, since the number is taken from the file's name.
    std::ofstream(folder() / "parte-9223372036854775807.m4a").put('x');
    auto child = start({"record", folder().string()});
    EXPECT_EQ(child->readOutput(),
              "{\"type\":\"error\",\"message\":\"No se puede numerar otra parte en la carpeta: "
              "ya tiene parte-9223372036854775807.m4a\",\"code\":\"sin-numeros\"}\n");
    expectEndedWith(*child, 1);
    // The empty braces make the end iterator, so this counts the folder's entries. One means that
    // only the file planted above is there.
    const auto entries = std::distance(std::filesystem::directory_iterator(folder()), {});
    EXPECT_EQ(entries, 1);
}

TEST_F(VexaMeeting, ReportsAFolderItCannotCreate) {
    // A regular file stands where the parent folder should be, which the system reports as
    // ENOTDIR, the code 20 in the message.
    std::ofstream(dir.path() / "archivo").put('x');
    auto child = start({"record", (dir.path() / "archivo" / "reunion").string()});
    EXPECT_EQ(child->readOutput(),
              "{\"type\":\"error\",\"message\":\"No se pudo crear la carpeta: no es una "
              "carpeta, código 20\",\"code\":\"carpeta-no-creada\"}\n");
    expectEndedWith(*child, 1);
}

}  // namespace
}  // namespace vexa::meeting

namespace vexa::meeting {
namespace {

// A merge long enough to be interrupted: parts of separate recordings are encoded anew.
TEST_F(VexaMeeting, SigintEndsAMergeAtOnceWithoutAnEvent) {
    const auto meeting = dir.path() / "larga";
    std::filesystem::create_directories(meeting);
    // 480,000 samples are 30 seconds at 16 kHz, and ten such parts give the merge five minutes of
    // audio to encode.
    std::vector<float> audio(16000 * 30, 0.1f);
    for (int part = 1; part <= 10; ++part) {
        auto writer = media::AacFileWriter::create(meeting / partFileName(part));
        ASSERT_TRUE(writer) << writer.error().description;
        (*writer)->write(audio.data(), audio.size());
        (*writer)->close();
    }
    const auto output = dir.path() / "larga.m4a";
    auto child = start({"merge", meeting.string(), output.string()});
    // The merge writes under a hidden name beside the output until the file is whole.
    ASSERT_TRUE(vexa::testing::eventually(
        [&] { return std::filesystem::exists(stagingPath(output)); }));
    // Sent only once the staged file exists, so the signal lands in a merge that has begun and not
    // in the program's start.
    child->signal(SIGINT);
    const auto status = child->wait();
    // The child must die of SIGINT itself and not turn it into an exit code, so that its parent
    // can tell an interruption from a failure.
    EXPECT_FALSE(status.exited);
    EXPECT_EQ(status.signal, SIGINT);
    EXPECT_EQ(child->readOutput(), "");
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace vexa::meeting
