#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_format.h"
#include "audio/voice_processor.h"
#include "base/error.h"

namespace vexa::capture {

// Capture of the default (or the chosen) microphone, built afresh for every start, in the order
// a caller uses it: optionally enable voice processing, read the input format, install the tap,
// ask to hear of configuration changes, start; later stop. One engine is driven from one thread
// (the main thread); the tap and the change callback run on the engine's own capture thread.
class CaptureEngine {
public:
    using Tap = std::function<void(const audio::AudioBuffer&)>;

    virtual ~CaptureEngine() = default;

    // From now on the engine delivers the voice-processed signal: one channel, with the echo of
    // what the computer plays removed and noise suppressed, for `use`.
    virtual std::optional<PlatformError> enableVoiceProcessing(audio::VoiceUse use) = 0;
    // What the tap will receive; not usable (rate 0 or no channels) while there is no microphone.
    virtual audio::AudioFormat inputFormat() = 0;
    // Why the last inputFormat() was not usable when the sound server itself is the cause: it
    // could not be reached, or refused us. Empty when it answered and has no microphone.
    virtual std::optional<PlatformError> serverProblem() const { return std::nullopt; }
    // Buffers of about `bufferFrames` frames (with voice processing, whole 10 ms frames at 16 kHz:
    // 320 for 1024 at 48 kHz) will reach `tap`, on the capture thread, in order.
    virtual void installTap(std::size_t bufferFrames, Tap tap) = 0;
    virtual void removeTap() = 0;
    // Called at most once, on the capture thread, when the default microphone changes, the
    // microphone goes away, or its format changes: the engine no longer records what it should.
    // Heard from the time it is registered, whether the engine runs or not, so that a prepared
    // engine waiting for its start learns that it would record the wrong microphone.
    virtual void onConfigurationChange(std::function<void()> changed) = 0;
    // Called at most once, on the engine's own thread, when the sound server is gone (it died or
    // dropped the connection), running or not: no microphone of it can be recorded any more.
    virtual void onServerLost(std::function<void()> lost) = 0;
    virtual std::optional<PlatformError> start() = 0;
    // Stops capturing. What the engine still holds is recorded sound, so it reaches the tap
    // first, as one last shorter buffer on the calling thread: the frames waiting for a whole
    // buffer, and with voice processing what the processor can still give. A caller that wants
    // them stops the engine before it removes the tap. After it returns no tap buffer is being
    // delivered and none will be.
    virtual void stop() = 0;
    // False once the capture failed (the server went away, the stream was killed) or stopped.
    virtual bool isRunning() = 0;
};

// `applicationName` is how the sound server's volume control shows the capture. With a
// `chosenMicrophone` (a server name or a description), the engine records that microphone while
// the server has it and the default one meanwhile; either change is a configuration change.
std::unique_ptr<CaptureEngine> makeCaptureEngine(const std::string& applicationName,
                                                 const std::string& chosenMicrophone = {});

}  // namespace vexa::capture
