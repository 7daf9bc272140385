#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/audio_devices.h"
#include "capture/capture_engine.h"
#include "capture/monitor_tap.h"

namespace vexa::capture {

// The capture interfaces on PipeWire's own protocol (libpipewire-0.3, loaded at run time).
std::unique_ptr<CaptureEngine> makePipeWireCaptureEngine(const std::string& applicationName,
                                                         const std::string& chosenMicrophone);
std::unique_ptr<AudioDevices> makePipeWireAudioDevices(const std::string& applicationName,
                                                       MainQueue& mainQueue,
                                                       const std::string& chosenMicrophone);
Result<std::unique_ptr<MonitorTap>> makePipeWireMonitorTap(const std::string& applicationName,
                                                           const std::string& sinkUid,
                                                           const std::string& streamName);
Result<std::vector<Microphone>> listPipeWireMicrophones(const std::string& applicationName);

// Whether a PipeWire daemon answers at the address libpipewire would use, with a session
// manager that publishes the default devices, within `limit`.
bool pipeWireAnswers(const std::string& applicationName, std::chrono::milliseconds limit);

}  // namespace vexa::capture
