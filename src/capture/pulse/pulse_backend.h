/*
 * Declares how the rest of the program gets its capture objects on PulseAudio, each under the
 * application name its connection gives the server.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/audio_devices.h"
#include "capture/capture_engine.h"
#include "capture/monitor_tap.h"

namespace vexa::capture {

// The capture interfaces on libpulse: a PulseAudio server, or PipeWire's PulseAudio server.
std::unique_ptr<CaptureEngine> makePulseCaptureEngine(const std::string& applicationName,
                                                      const std::string& chosenMicrophone);
// Answers are posted to `mainQueue`, which is held by reference and must outlive the devices.
std::unique_ptr<AudioDevices> makePulseAudioDevices(const std::string& applicationName,
                                                    MainQueue& mainQueue,
                                                    const std::string& chosenMicrophone);
// Connects before it returns, so a sink that is unknown or has no monitor fails here.
Result<std::unique_ptr<MonitorTap>> makePulseMonitorTap(const std::string& applicationName,
                                                        const std::string& sinkUid,
                                                        const std::string& streamName);
Result<std::vector<Microphone>> listPulseMicrophones(const std::string& applicationName);

}  // namespace vexa::capture
