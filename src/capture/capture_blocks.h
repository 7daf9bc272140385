#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "audio/voice_processor.h"
#include "capture/capture_engine.h"

namespace vexa::capture {

// What a capture engine does with the microphone's samples, whatever server they come from:
// optionally the voice processing with its echo reference, then whole tap buffers, each with the
// time its first frame was heard where the microphone's own blocks came with theirs (processed
// sound keeps the time of the sound it was made of, frame for frame). Not thread-safe: its owner
// calls it under the lock its callbacks run with.
class CaptureBlocks {
public:
    // From the monitor handing us what the speakers play to the microphone handing us its echo:
    // output buffering, the room, and capture. The canceller's filter reaches from 40 ms before
    // the hint to 260 ms after it (bench/echo_cancellation_bench.cpp measures it by echo path).
    static constexpr int echoDelayHintMs = 50;

    std::optional<PlatformError> enableVoiceProcessing(audio::VoiceUse use);
    bool processesVoice() const { return voice_ != nullptr; }

    void installTap(std::size_t bufferFrames, CaptureEngine::Tap tap);
    void removeTap() { tap_ = nullptr; }
    void setChannels(std::uint32_t channels) { channels_ = channels; }
    // The rate of the frames the tap gets, in which their times count.
    void setRate(double rate) { rate_ = rate; }

    // The longest the server should hold back sound before handing it over: no longer than a
    // tap buffer, within [10 ms, `longest`]; with voice processing, lumps of the processor's.
    std::size_t fragmentFrames(std::uint32_t rate, std::chrono::milliseconds longest) const;

    void onMicrophone(const float* samples, std::size_t frames,
                      std::optional<audio::CaptureTime> heardAt = std::nullopt);
    // Microphone frames that waited for their echo reference may go now, when `deliver`.
    void onEchoReference(const float* samples, std::size_t frames, bool deliver);

    // At a stop: what is still held (and what the processor can still give) leaves the engine.
    std::vector<float> takeRest();
    // Hands the rest to the tap: whole buffers first, then the shorter end. Without the lock,
    // so that a tap waiting for its consumer never holds up the server's loop.
    void deliverRest(const std::vector<float>& rest);

private:
    void deliverWholeBlocks();
    void deliver(const float* samples, std::size_t frames);
    // When the microphone heard the frame counted `frame` from the start.
    std::optional<audio::CaptureTime> timeOf(double frame) const;
    std::size_t tapBlockFrames() const;

    std::unique_ptr<audio::VoiceProcessor> voice_;
    std::size_t bufferFrames_ = 4096;
    std::uint32_t channels_ = 1;
    CaptureEngine::Tap tap_;
    std::vector<float> pending_;
    double rate_ = audio::speechRate;
    std::size_t heardFrames_ = 0;      // given by the microphone
    std::size_t deliveredFrames_ = 0;  // handed to the tap
    // The latest block of the microphone that said when it was heard: its first frame's count.
    std::optional<std::pair<std::size_t, audio::CaptureTime>> anchor_;
};

}  // namespace vexa::capture
