#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_format.h"
#include "base/error.h"

namespace vexa::capture {

// The format in which a tap delivers what an output plays.
struct TapFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bitsPerChannel = 0;
    bool isFloat = false;
};

// A capture of everything an output device plays, through the sound server's monitor of it,
// shown in the volume control under the name given when it was made.
class MonitorTap {
public:
    using Block = std::function<void(const audio::AudioBuffer&)>;

    virtual ~MonitorTap() = default;
    virtual TapFormat format() const = 0;
    // Starts the I/O: interleaved blocks in format() reach `block` one at a time, in order, on
    // one thread of the tap's own that must not wait for the caller's thread.
    virtual std::optional<PlatformError> start(Block block) = 0;
    // False once a started tap can deliver nothing more: its stream failed or ended, the
    // connection to the sound server failed, or the output it taps went away (also when another
    // one took its name). Answered from what the tap has already heard, without asking the
    // server, so it never waits.
    virtual bool alive() const = 0;
    // Stops the I/O, waits until no block is being delivered, then releases the stream: once it
    // returns no block arrives. Harmless when not started, and a second time.
    virtual void stop() = 0;
};

// The tap of output `sinkUid`, or the error when the server has no monitor for it.
Result<std::unique_ptr<MonitorTap>> makeMonitorTap(const std::string& applicationName,
                                                   const std::string& sinkUid,
                                                   const std::string& streamName);

}  // namespace vexa::capture
