// libpulse's connection to a private sound server: what the capture and the tap build on there.
// libpulse's own code, so never of the native backend.
#include <gtest/gtest.h>

#include <atomic>

#include "capture/pulse/pulse_client.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/waiting.h"

namespace vexa::capture {
namespace {

using namespace std::chrono_literals;

// libpulse's own timer: on the servers that speak its protocol.
VEXA_SOUND_CASES("PulseClientTimer.*", pulseaudioOnly, alsoPipewirePulse);

// A task repeated on the loop thread, as the capture's check of the default devices, keeps
// coming back, and goes with its client: a client gone while its task was due must not run it.
TEST(PulseClientTimer, RepeatsItsTaskUntilTheClientGoes) {
    testing::SoundServer server;
    for (int round = 0; round < 3; ++round) {
        auto connected = PulseClient::connect("vexa-test");
        ASSERT_TRUE(connected) << connected.error().description;
        auto client = std::move(*connected);
        std::atomic<int> runs{0};
        {
            PulseClient::Lock lock(*client);
            client->every(5ms, [&] { ++runs; });
        }
        EXPECT_TRUE(testing::eventually([&] { return runs >= 3; }, 5s)) << runs;
        client.reset();
        const int afterwards = runs;
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(runs, afterwards);
    }
}

}  // namespace
}  // namespace vexa::capture
