#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vexa::capture {

// Which protocol the programs speak to the sound server.
enum class AudioBackend { pulse, pipeWire };

// VEXA_AUDIO ("pulse" or "pipewire", `forced`) decides when set to either. Otherwise a user who
// pointed libpulse at a server (PULSE_SERVER) and not libpipewire (PIPEWIRE_REMOTE) gets that
// server; else PipeWire natively when `pipeWireAnswers`, else libpulse. Null means unset.
AudioBackend chooseAudioBackend(const char* forced, const char* pulseServer,
                                const char* pipeWireRemote,
                                const std::function<bool()>& pipeWireAnswers);

// The choice for this process, made from its environment the first time it is asked.
AudioBackend audioBackend(const std::string& applicationName);

}  // namespace vexa::capture
