// vexa-mic run as the host runs it, where no sound server is needed to show the behaviour.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sound_server.h"

namespace vexa::mic {
namespace {

using namespace std::chrono_literals;
using vexa::testing::ChildProcess;

TEST(VexaMicProcess, WithoutASoundServerItFailsToPrepare) {
    ChildProcess child(VEXA_MIC_BINARY, ChildProcess::Options{{}, vexa::testing::noSoundServer()});
    const auto line = child.readErrorLine(10s);
    EXPECT_EQ(line.rfind("error ", 0), 0u) << line;
    EXPECT_EQ(child.wait().code, 1);
    EXPECT_EQ(child.readOutput(), "");
}

}  // namespace
}  // namespace vexa::mic
