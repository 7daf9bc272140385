#pragma once

#include "meeting/command_line.h"

namespace vexa::meeting {

// Prints one event line per microphone the sound server offers, so that a host can offer a
// choice, and ends the process with status 0; a server that cannot be asked ends it with an
// `error` and status 1.
[[noreturn]] void runMicrophones(const MicrophonesOptions& options);

}  // namespace vexa::meeting
