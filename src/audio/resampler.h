#pragma once

#include <cstddef>
#include <memory>
#include <optional>

namespace vexa::audio {

// A streaming sample-rate converter for mono float audio. Consecutive calls form one continuous
// stream: the filter state carries over, and input that did not fit the output is kept for the
// next call, so a call may produce fewer frames than the rate ratio suggests, and more later.
class Resampler {
public:
    virtual ~Resampler() = default;
    // Takes all `frames` of `input`; writes at most `capacity` frames to `output` and answers how
    // many it wrote.
    virtual std::size_t convert(const float* input, std::size_t frames, float* output,
                                std::size_t capacity) = 0;
    // Ends the stream: writes at most `capacity` frames of what it still holds (about delay()
    // frames: the end of the input, played out through the filter) and answers how many.
    virtual std::size_t flush(float* output, std::size_t capacity) = 0;
    // Frames held inside, counted at the output rate.
    virtual std::size_t delay() const = 0;
    virtual double inputRate() const = 0;
    virtual double outputRate() const = 0;
};

// Absent when the rates are not positive or the converter cannot be made.
std::unique_ptr<Resampler> makeResampler(double inputRate, double outputRate);

// A streaming converter from a rate to the same nominal rate whose speed can be nudged: at speed
// s it takes s input samples for every output sample. It lets a stream made on one device's clock
// follow another device's clock. Speeds are meant to stay within a percent of 1 and to move in
// small steps; a change applies from the next call on, without a seam.
class SpeedAdjustableResampler {
public:
    virtual ~SpeedAdjustableResampler() = default;
    // Takes all `frames` of `input` (none is fine: what it holds may still come out); writes at
    // most `capacity` frames to `output` and answers how many it wrote.
    virtual std::size_t convert(const float* input, std::size_t frames, float* output,
                                std::size_t capacity) = 0;
    virtual void setSpeed(double speed) = 0;
    // Input taken but not yet played out (the filter's look-ahead among it), in samples.
    virtual std::size_t held() const = 0;
};

// Absent when the rate is not positive or the converter cannot be made.
std::unique_ptr<SpeedAdjustableResampler> makeSpeedAdjustableResampler(double rate);

}  // namespace vexa::audio
