/*
 * Feeds chooseAudioBackend a table of user choices, server addresses and PipeWire answers, and
 * compares the backend it returns with the one each row expects. The answer comes from a lambda
 * that counts its calls, so the table also checks how often PipeWire is asked.
 */
#include "capture/audio_backend.h"

#include <gtest/gtest.h>

namespace vexa::capture {
namespace {

TEST(AudioBackendChoice, FollowsTheUsersWordThenTheServerThatAnswers) {
    const struct {
        const char* name;
        const char* forced;
        const char* pulseServer;
        const char* pipeWireRemote;
        // What the probe returns if it is called. The first row sets it to true and still expects
        // pulse, so the forced word has to win over a PipeWire that answers.
        bool pipeWireAnswers;
        AudioBackend chosen;
    } cases[] = {
        {"forced to libpulse on a PipeWire desktop", "pulse", nullptr, nullptr, true,
         AudioBackend::pulse},
        {"forced to PipeWire, which does not answer", "pipewire", nullptr, nullptr, false,
         AudioBackend::pipeWire},
        {"forced to PipeWire over a libpulse address", "pipewire", "unix:/x", nullptr, false,
         AudioBackend::pipeWire},
        {"a PipeWire desktop", nullptr, nullptr, nullptr, true, AudioBackend::pipeWire},
        {"a PulseAudio desktop", nullptr, nullptr, nullptr, false, AudioBackend::pulse},
        {"libpulse pointed at a server", nullptr, "unix:/x", nullptr, true, AudioBackend::pulse},
        {"both pointed at a server", nullptr, "unix:/x", "/y/pipewire-0", true,
         AudioBackend::pipeWire},
        {"both pointed, PipeWire silent", nullptr, "unix:/x", "/y/pipewire-0", false,
         AudioBackend::pulse},
        {"an empty libpulse address is none", nullptr, "", nullptr, true, AudioBackend::pipeWire},
        {"an unknown choice is no choice", "alsa", nullptr, nullptr, true, AudioBackend::pipeWire},
        {"an unknown choice, on PulseAudio", "PipeWire", nullptr, nullptr, false,
         AudioBackend::pulse},
    };
    for (const auto& c : cases) {
        int asked = 0;
        const auto chosen = chooseAudioBackend(c.forced, c.pulseServer, c.pipeWireRemote, [&] {
            ++asked;
            return c.pipeWireAnswers;
        });
        EXPECT_EQ(chosen, c.chosen) << c.name;
        EXPECT_LE(asked, 1) << c.name;
        // The null check comes first because a std::string can't be built from a null pointer, and
        // some rows leave the choice null.
        if (c.forced && std::string(c.forced) == "pulse") {
            EXPECT_EQ(asked, 0) << c.name;
        }
    }
}

}  // namespace
}  // namespace vexa::capture
