#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vexa::audio {

// The rate of all the audio this system keeps, records and streams: speech, mono.
inline constexpr int speechRate = 16000;

// What a capture delivers: 32-bit float samples, interleaved when there are several channels.
// A rate of 0 or no channels means no usable device.
struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channels = 0;

    bool usable() const { return sampleRate > 0 && channels > 0; }
    // "float32le 2ch 48000Hz", as the sound server writes a sample spec.
    std::string description() const;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// When a sound was at its device, on the monotonic clock (std::chrono::steady_clock, the sound
// servers' own): for a microphone when it heard it, for an output when it played it. Every
// capture's sound is placed by it on one timeline.
using CaptureTime = std::chrono::steady_clock::time_point;

// Frames delivered by a capture, valid only during the callback that receives them.
struct AudioBuffer {
    const float* samples = nullptr;  // frames × channels, interleaved
    std::size_t frames = 0;
    std::uint32_t channels = 0;
    // When the first frame was at the device, where the server tells it.
    std::optional<CaptureTime> capturedAt = std::nullopt;
};

// The time of a sound `frames` later than one at `time`.
inline CaptureTime framesLater(CaptureTime time, double frames, double rate) {
    return time + std::chrono::duration_cast<CaptureTime::duration>(
                      std::chrono::duration<double>(frames / rate));
}

// Tap sizes are chosen in frames of a 48 kHz device; at another rate a tap buffer keeps their
// duration, so buffers (and whatever follows each of them) come as often at every rate.
inline std::size_t framesLasting(std::size_t framesAt48kHz, double rate) {
    const double frames = std::round(static_cast<double>(framesAt48kHz) * rate / 48000.0);
    return std::max<std::size_t>(1, static_cast<std::size_t>(frames));
}

}  // namespace vexa::audio
