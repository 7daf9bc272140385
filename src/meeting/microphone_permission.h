#pragma once

#include <string_view>

#include "capture/microphone_authorization.h"

namespace vexa::meeting {

inline constexpr std::string_view microphoneRefusedMessage =
    "Vexa no tiene permiso para usar el micrófono (Ajustes del Sistema → Privacidad y seguridad "
    "→ Micrófono)";

// Whether the microphone may be used: authorised already, or granted when asked now. Waits for
// the user's answer as long as it takes. Main thread, before the recording starts.
bool microphoneMayBeUsed(capture::MicrophoneAuthorization& authorization);

}  // namespace vexa::meeting
