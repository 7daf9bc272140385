// vexa-mic run as the host runs it, where no sound server is needed to show the behaviour.
#include <gtest/gtest.h>

#include "mic/arguments.h"
#include "support/child_process.h"
#include "support/sound_server.h"

namespace vexa::mic {
namespace {

using namespace std::chrono_literals;
using vexa::testing::ChildProcess;

TEST(VexaMicProcess, WithoutASoundServerItFailsToPrepare) {
    ChildProcess child(VEXA_MIC_BINARY, ChildProcess::Options{{}, vexa::testing::noSoundServer()});
    const auto line = child.readErrorLine(10s);
    // Found at position 0 means the line starts with "error "; the rest of the text is left open.
    EXPECT_EQ(line.rfind("error ", 0), 0u) << line;
    EXPECT_EQ(child.wait().code, 1);
    // Standard output is kept for chunks, so a failure must leave it empty.
    EXPECT_EQ(child.readOutput(), "");
}

// Before, --help started streaming.
TEST(VexaMicProcess, HelpAndVersionGoToStandardOutputWithoutOpeningTheMicrophone) {
    for (const auto& asked : {std::vector<std::string>{"--help"}, {"-h"}}) {
        // With no sound server, opening the microphone would end in an error line and status 1, as
        // in the test above. Status 0 with an empty standard error therefore shows that it was not
        // tried.
        ChildProcess child(VEXA_MIC_BINARY,
                           ChildProcess::Options{asked, vexa::testing::noSoundServer()});
        EXPECT_EQ(child.readOutput(), std::string(helpText));
        EXPECT_EQ(child.wait().code, 0);
        EXPECT_EQ(child.readError(), "");
    }
    ChildProcess child(VEXA_MIC_BINARY, ChildProcess::Options{{"--version"}, {}});
    EXPECT_EQ(child.readOutput(), "vexa-mic " VEXA_VERSION "\n");
    EXPECT_EQ(child.wait().code, 0);
}

TEST(VexaMicProcess, AnOptionThatLooksLikeOursIsAnErrorBeforeTheMicrophoneOpens) {
    ChildProcess child(VEXA_MIC_BINARY, ChildProcess::Options{{"--microfono", "x"}, {}});
    // This is the first line on standard error, so no line naming a microphone came before it.
    EXPECT_EQ(child.readErrorLine(10s),
              "error no conoce la opción --microfono (¿--microfono=NOMBRE?)");
    EXPECT_EQ(child.wait().code, 1);
    EXPECT_EQ(child.readOutput(), "");
}

}  // namespace
}  // namespace vexa::mic
