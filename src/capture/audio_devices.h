#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/dispatch/main_queue.h"
#include "base/error.h"

namespace vexa::capture {

// A sound device as the user knows it: a stable unique id, and the name shown in the system's
// sound settings (absent when the device has none).
struct AudioDevice {
    std::string uid;
    std::optional<std::string> name;
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// The system's default devices at one moment, as the sound server told them.
struct DefaultDevices {
    // False when the server did not answer within its time limit (it is alive but hung): then
    // nothing is known about the devices, which is not the same as having none. No server at
    // all is known: it has no devices.
    bool known = false;
    // The microphone recorded: the chosen one while there is one, else the default. A monitor of
    // an output is not a microphone: it counts as none.
    std::optional<AudioDevice> input;
    std::optional<AudioDevice> output;
    // The outputs another program plays into now (a stream that is not paused), in the server's
    // order, the default among them or not.
    std::vector<AudioDevice> playing = {};

    static DefaultDevices unknown() { return {}; }
    static DefaultDevices none() { return {true, std::nullopt, std::nullopt}; }
    friend bool operator==(const DefaultDevices&, const DefaultDevices&) = default;
};

// Asks the sound server for its default devices, afresh every time, so that a periodic check
// sees a change. The main thread never waits for the server through it.
class AudioDevices {
public:
    using Answer = std::function<void(const DefaultDevices&)>;

    virtual ~AudioDevices() = default;
    // Main thread. `answer` runs once, later on the main thread (or at once), with what the
    // server said, or unknown once the time limit passed without an answer. Answers come in the
    // order of the questions.
    virtual void ask(Answer answer) = 0;
    // The same, on a connection of its own made for it: after a device changed under a capture,
    // when a kept connection may still tell of the server as it was.
    virtual void askAfresh(Answer answer) { ask(std::move(answer)); }
    // Waits on the calling thread, within the time limit, for the same answer; for a caller that
    // may wait because the main loop serves nothing yet.
    virtual DefaultDevices askAndWait() = 0;
};

// A microphone the server offers: its name, which chooses it, and the description a volume
// control shows.
struct Microphone {
    std::string name;
    std::optional<std::string> description;
    bool isDefault = false;
    friend bool operator==(const Microphone&, const Microphone&) = default;
};

// The server's microphones, in its order; monitors of outputs are not microphones. Waits for the
// server within the time limit of a question.
Result<std::vector<Microphone>> listMicrophones(const std::string& applicationName);

// Answers reach the main thread through `mainQueue`. With a `chosenMicrophone`, the input told is
// the chosen one while the server has it, as the capture engine records it.
std::unique_ptr<AudioDevices> makeAudioDevices(const std::string& applicationName,
                                               MainQueue& mainQueue,
                                               const std::string& chosenMicrophone = {});

}  // namespace vexa::capture
