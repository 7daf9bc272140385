#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_format.h"
#include "base/clock.h"
#include "base/error.h"

namespace vexa::audio {

// Voice processing for a microphone in a call: the echo of what the computer plays (the far end)
// is removed, then noise is suppressed. Mono, 16 kHz, worked in 10 ms frames. Not thread-safe:
// feed both ends from one thread.
//
// 16 kHz is the rate everything downstream keeps: processing at 48 kHz spent most of its work on
// bands above 8 kHz that the resampler then threw away.
class VoiceProcessor {
public:
    static constexpr std::size_t frameSize = speechRate / 100;
    // Both ends reach the processor in lumps of up to this many frames (vexa-mic's are 20 ms,
    // as its chunks). Every lump wakes the process and the server once, and those wakeups, not
    // the processing, are most of what a recording with processing costs. (PipeWire hands over
    // the fragments asked for; PulseAudio hands over what the source posts, often sooner, so
    // there the lumps are smaller than this whatever is asked.) The far end's lumps
    // come late by varying amounts; a microphone frame therefore waits for its far end (a frame
    // more than its lump at most), and the far end's speed follows only the clocks' lasting
    // difference, not the swings of its level.
    static constexpr std::size_t lumpFrames = 8;

    virtual ~VoiceProcessor() = default;

    // What the computer plays, in any amounts; kept until the microphone catches up with it.
    // Microphone frames that waited for it are processed now, and appended to `processed`.
    virtual std::optional<PlatformError> addFarEnd(const float* samples, std::size_t count,
                                                   std::vector<float>& processed) = 0;
    // Microphone samples in any amounts; appends the processed signal, 10 ms at a time.
    virtual std::optional<PlatformError> processNear(const float* samples, std::size_t count,
                                                     std::vector<float>& processed) = 0;
    // Ends the microphone's stream: the samples held for an incomplete 10 ms frame are processed
    // as if silence completed it, and as many processed samples as were held are appended.
    virtual std::optional<PlatformError> flush(std::vector<float>& processed) = 0;
    // How many frames the processed sound lags the microphone's: its frame k is made of the
    // microphone's frame k - latencyFrames() (earlier frames are the processor's start).
    virtual std::size_t latencyFrames() const { return 0; }
    // The time from a sound being handed to addFarEnd to its echo reaching processNear. Better
    // too short than too long: the canceller looks for echoes after the hint, not before it.
    virtual void setEchoDelayHint(int milliseconds) = 0;
    // The clock the two ends' arrivals are timed on, for their clocks' ratio; a steady clock
    // unless a test says otherwise. It must outlive the processor.
    virtual void timeArrivalsOn(const Clock& clock) = 0;
};

// What the processed sound is for. Live, it is streamed as it comes, and every frame goes through
// as soon as it can. A recording waits for nobody: speexdsp then works a whole lump at once, its
// first frames waiting for the last. Its filter is cut into blocks a frame long and its cost goes
// with their number, so longer frames cost less and hold a long echo path better; but they make
// the output lag its input by about a frame more, which would make vexa-mic's chunks later.
enum class VoiceUse { live, recording };

// speexdsp's echo canceller with its residual echo and noise suppression: it keeps the near end
// while both sides talk. Its linear filter follows no slide of the echo against the far end, so
// the far end's speed holds the echo still where the filter shows it sliding; clocks too far
// apart for that wait for their ratio, learnt from the two ends' arrivals.
Result<std::unique_ptr<VoiceProcessor>> makeVoiceProcessor(VoiceUse use = VoiceUse::live);

}  // namespace vexa::audio
