// `vexa-meeting microfonos`, the list a host offers its user to choose from, against a private
// server with two microphones and two outputs, whose monitors are not microphones.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"

namespace vexa::meeting {
namespace {

using namespace vexa::testing;

TEST(Microphones, ListsEveryMicrophoneWithItsDescriptionAndTheDefaultOne) {
    SoundServer server;
    server.addMicrophone("otro", "Otro micrófono");
    ChildProcess child(VEXA_MEETING_BINARY, {{"microfonos"}, {}});
    auto lines = linesOf(child.readOutput());
    EXPECT_EQ(child.wait().code, 0);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "{\"type\":\"microphone\",\"name\":\"microfono\",\"description\":"
                         "\"Micrófono de prueba\",\"default\":true}",
                         "{\"type\":\"microphone\",\"name\":\"otro\",\"description\":"
                         "\"Otro micrófono\",\"default\":false}"}));
}

VEXA_SOUND_CASES("Microphones.ASoundServerThatIsNotThereIsAnError", pulseaudioOnly);

TEST(Microphones, ASoundServerThatIsNotThereIsAnError) {
    ChildProcess child(VEXA_MEETING_BINARY, {{"microfonos"}, noSoundServer()});
    EXPECT_EQ(child.readOutput(),
              "{\"type\":\"error\",\"message\":\"No se pudieron listar los micrófonos: no hay "
              "servidor de sonido, código 6\",\"code\":\"sin-servidor\"}\n");
    EXPECT_EQ(child.wait().code, 1);
}

}  // namespace
}  // namespace vexa::meeting
