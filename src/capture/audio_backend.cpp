/*
 * Settles once per process whether sound goes through PipeWire or libpulse, and sends each factory
 * call to the matching implementation. The factories ask onPipeWire, which asks audioBackend; the
 * first such call reads the environment and, where that leaves it open, probes PipeWire. Later
 * calls reuse the stored answer, so the engines, device queries, monitor taps and microphone lists
 * made here stay on one protocol even if a server comes or goes meanwhile.
 */
#include "capture/audio_backend.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "capture/pipewire/pipewire_backend.h"
#include "capture/pulse/pulse_backend.h"

namespace vexa::capture {
namespace {

// A desktop's PipeWire answers within milliseconds; one that does not is no better than
// libpulse, which has time limits of its own.
constexpr std::chrono::milliseconds probeLimit{1000};

bool onPipeWire(const std::string& applicationName) {
    return audioBackend(applicationName) == AudioBackend::pipeWire;
}

}  // namespace

AudioBackend chooseAudioBackend(const char* forced, const char* pulseServer,
                                const char* pipeWireRemote,
                                const std::function<bool()>& pipeWireAnswers) {
    const std::string_view choice(forced ? forced : "");
    // The match is exact and case-sensitive: "PipeWire" or an empty value falls through to the
    // rules below, as if nothing were forced.
    if (choice == "pulse") return AudioBackend::pulse;
    if (choice == "pipewire") return AudioBackend::pipeWire;
    // An empty variable counts as unset. With both variables filled in, this test fails and the
    // probe decides.
    if (pulseServer && *pulseServer && !(pipeWireRemote && *pipeWireRemote)) {
        return AudioBackend::pulse;
    }
    // The probe is passed as a function because it can take time: it runs here alone, after the
    // environment left the choice open.
    return pipeWireAnswers() ? AudioBackend::pipeWire : AudioBackend::pulse;
}

AudioBackend audioBackend(const std::string& applicationName) {
    static std::once_flag chosen;
    static AudioBackend backend = AudioBackend::pulse;
    // Threads that arrive during the first call wait here until the choice is stored, so none
    // reads `backend` half decided. The probe uses the first caller's name; names given later play
    // no part in the choice.
    std::call_once(chosen, [&] {
        backend = chooseAudioBackend(std::getenv("VEXA_AUDIO"), std::getenv("PULSE_SERVER"),
                                     std::getenv("PIPEWIRE_REMOTE"), [&] {
                                         return pipeWireAnswers(applicationName, probeLimit);
                                     });
    });
    return backend;
}

std::unique_ptr<CaptureEngine> makeCaptureEngine(const std::string& applicationName,
                                                 const std::string& chosenMicrophone) {
    if (onPipeWire(applicationName)) {
        return makePipeWireCaptureEngine(applicationName, chosenMicrophone);
    }
    return makePulseCaptureEngine(applicationName, chosenMicrophone);
}

std::unique_ptr<AudioDevices> makeAudioDevices(const std::string& applicationName,
                                               MainQueue& mainQueue,
                                               const std::string& chosenMicrophone) {
    if (onPipeWire(applicationName)) {
        return makePipeWireAudioDevices(applicationName, mainQueue, chosenMicrophone);
    }
    return makePulseAudioDevices(applicationName, mainQueue, chosenMicrophone);
}

Result<std::unique_ptr<MonitorTap>> makeMonitorTap(const std::string& applicationName,
                                                   const std::string& sinkUid,
                                                   const std::string& streamName) {
    if (onPipeWire(applicationName)) {
        return makePipeWireMonitorTap(applicationName, sinkUid, streamName);
    }
    return makePulseMonitorTap(applicationName, sinkUid, streamName);
}

Result<std::vector<Microphone>> listMicrophones(const std::string& applicationName) {
    if (onPipeWire(applicationName)) return listPipeWireMicrophones(applicationName);
    return listPulseMicrophones(applicationName);
}

}  // namespace vexa::capture
