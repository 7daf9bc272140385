#pragma once

#include <string>

namespace vexa::capture {

// The microphone the user chose: the program's own option when it names one, else PULSE_SOURCE
// (`pulseSource`, null when unset), as every libpulse program reads it; empty for the default.
inline std::string microphoneChoice(std::string option, const char* pulseSource) {
    if (option.empty() && pulseSource) return pulseSource;
    return option;
}

}  // namespace vexa::capture
