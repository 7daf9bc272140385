// What the host is told when the sound server is what fails, by both programs: no server to
// reach (a Flatpak without the pulseaudio socket, a server that crashed), a server that refuses
// us, and a server that answers but has no microphone. Each has words of its own, so that the
// user is not sent to check a microphone that is fine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "support/child_process.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

// Both programs, started where `environment` points them, end at once with these words.
void expectBothSay(const ChildProcess::Options::Environment& environment, const std::string& code,
                   const std::string& recordMessage, const std::string& micLine) {
    TempDir dir;
    ChildProcess recording(VEXA_MEETING_BINARY,
                           {{"record", (dir.path() / "reunion").string()}, environment});
    EXPECT_EQ(recording.readOutput(), "{\"type\":\"error\",\"message\":\"No se pudo grabar: " +
                                          recordMessage + "\",\"code\":\"" + code + "\"}\n");
    EXPECT_EQ(recording.wait().code, 1);

    ChildProcess mic(VEXA_MIC_BINARY, {{}, environment});
    EXPECT_EQ(mic.readErrorLine(10s), "error " + micLine);
    EXPECT_EQ(mic.wait().code, 1);
}

// A port nobody listens on now, for a server of our own to take.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

void writeCookie(const std::filesystem::path& path) {
    std::random_device random;
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 256; ++i) out.put(static_cast<char>(random()));
}

VEXA_SOUND_CASES("ServerFailures.NoServerToReachIsSaidAsSuch", pulseaudioOnly);

TEST(ServerFailures, NoServerToReachIsSaidAsSuch) {
    expectBothSay(noSoundServer(), "sin-servidor", "no hay servidor de sonido, código 6",
                  "no hay servidor de sonido, código 6");
}

// A server that checks cookies is PulseAudio's own protocol module.
VEXA_SOUND_CASES("ServerFailures.AServerThatRefusesUsIsSaidAsSuch", pulseaudioOnly);

// A server that asks for a cookie we do not have, as one does for a client it does not trust.
TEST(ServerFailures, AServerThatRefusesUsIsSaidAsSuch) {
    SoundServer server;
    const auto port = std::to_string(freePort());
    writeCookie(server.directory() / "cookie-del-servidor");
    writeCookie(server.directory() / "otra-cookie");
    server.pactl("load-module module-native-protocol-tcp listen=127.0.0.1 port=" + port +
                 " auth-anonymous=0 auth-cookie-enabled=1 auth-cookie=" +
                 (server.directory() / "cookie-del-servidor").string());
    expectBothSay({{"PULSE_SERVER", "tcp:127.0.0.1:" + port},
                   {"PULSE_COOKIE", (server.directory() / "otra-cookie").string()}},
                  "servidor-sin-permiso", "el servidor de sonido no da permiso, código 1",
                  "el servidor de sonido no da permiso, código 1");
}

TEST(ServerFailures, AServerWithoutAMicrophoneIsAMissingMicrophone) {
    SoundServer server;
    server.removeMicrophone("microfono");
    expectBothSay(server.environment(), "sin-microfono", "todavía no hay micrófono",
                  "no hay micrófono");
}

}  // namespace
}  // namespace vexa
