/*
 * Asks the sound server for its microphones once, then writes one event for each, in the order
 * given, and ends the process through the event stream.
 */
#include "meeting/microphones_command.h"

#include "capture/audio_devices.h"
#include "meeting/host/codes.h"
#include "meeting/host/event_stream.h"
#include "meeting/host/failure_text.h"
#include "meeting/host/json.h"
#include "meeting/host/line_channel.h"

namespace vexa::meeting {

void runMicrophones(const MicrophonesOptions&) {
    const auto microphones = capture::listMicrophones("vexa-meeting");
    if (!microphones) {
        // Does not return, so the loop below can dereference the result.
        fail(standardOutput(), serverCauseCode(microphones.error(), codes::microphonesNotListed),
             "No se pudieron listar los micrófonos: " + describe(microphones.error()));
    }
    for (const auto& microphone : *microphones) {
        // A microphone without a description still carries the key, with an empty string, and the
        // default flag goes out as a bare JSON boolean.
        standardOutput().emit({{"type", json("microphone")},
                               {"name", json(microphone.name)},
                               {"description", json(microphone.description.value_or(""))},
                               {"default", microphone.isDefault ? "true" : "false"}});
    }
    endAfterEvents(standardOutput(), 0);
}

}  // namespace vexa::meeting
