// What a private sound server tells this process and the programs it starts: where the server
// is for libpulse and for PipeWire's own clients, and which of the two to use; and what it leaves
// behind once it is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"

namespace vexa::testing {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

VEXA_SOUND_CASES("SoundServerEnvironment.*", alsoPipewirePulse);

TEST(SoundServerEnvironment, ReachesSpawnedProgramsAndIsRestoredAfterwards) {
    ::setenv("PIPEWIRE_REMOTE", "pipewire-de-antes", 1);
    ::unsetenv("VEXA_AUDIO");
    const auto pulseBefore = variable("PULSE_SERVER");
    std::string socket;
    {
        SoundServer server;
        socket = server.pipeWireSocket();
        ChildProcess env("/usr/bin/env", {{}, {}});
        const auto lines = linesOf(env.readOutput());
        EXPECT_EQ(env.wait().code, 0);
        for (const auto& [name, value] : server.environment()) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), name + "=" + *value), lines.end())
                << name << " is not " << *value << " in the program's environment";
        }
        EXPECT_EQ(server.environment().at("VEXA_AUDIO"), onNativePipeWire() ? "pipewire" : "pulse");
        EXPECT_EQ(socket, (server.directory() / "runtime" / "pipewire-0").string());
        // PipeWire's own clients find the server at that socket; on PulseAudio nothing is there.
        const auto answer = commandOutput("PIPEWIRE_REMOTE=" + shellQuoted(socket) +
                                          " timeout 5 pw-cli info 0 </dev/null 2>/dev/null");
        EXPECT_EQ(answer.find("PipeWire:Interface:Core") != std::string::npos, onPipeWire())
            << answer;
    }
    EXPECT_EQ(variable("PULSE_SERVER"), pulseBefore);
    EXPECT_EQ(variable("PIPEWIRE_REMOTE"), "pipewire-de-antes");
    EXPECT_EQ(variable("VEXA_AUDIO"), std::nullopt);
    ::unsetenv("PIPEWIRE_REMOTE");
}

}  // namespace
}  // namespace vexa::testing
