#pragma once

#include <memory>
#include <optional>
#include <string>

namespace vexa::platform {

// A sound device as the user knows it: a stable unique id, and the name shown in the system's
// sound settings (absent when the device has none).
struct AudioDevice {
    std::string uid;
    std::optional<std::string> name;
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// The system's current default devices, read afresh on every call so that a periodic check sees
// a change. Absent when there is none, or no sound server. Main thread.
class AudioDevices {
public:
    virtual ~AudioDevices() = default;
    // The default microphone. A monitor of an output is not a microphone: it counts as none.
    virtual std::optional<AudioDevice> defaultInput() = 0;
    virtual std::optional<AudioDevice> defaultOutput() = 0;
};

std::unique_ptr<AudioDevices> makeAudioDevices(const std::string& applicationName);

}  // namespace vexa::platform
