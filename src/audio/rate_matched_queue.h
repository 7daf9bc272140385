#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_format.h"
#include "audio/level_controller.h"
#include "audio/resampler.h"

namespace vexa::audio {

// Sound made on one device's clock, taken on another's: what the producer hands in waits here,
// and leaves through a resampler whose speed a LevelController nudges so that the queue keeps
// its cushion. The consumer's timeline then carries the producer's sound at a constant delay,
// without gaps and without samples thrown away, whichever clock runs faster.
//
// Taking starts once a take finds its own length plus the cushion queued, and stops when a take
// cannot be covered (the producer stalled); it starts again once the cushion is back. Dropping
// sound is left to the owner, as a last resort after a stall. One thread only.
//
// Sound handed in with the time it played, and taken for a time, is placed by time instead: the
// sound that played at a take's time is what the take gives, whatever the queue held when taking
// started, and the speed holds it there, the level to keep being the one that time gives.
class RateMatchedQueue {
public:
    // `sampleRate` must be positive. `cushion`: samples kept queued beyond what a take removes,
    // to ride out the lumps in which both sides come. `tolerance`: samples the level may stray by
    // before its speed is changed (see LevelController); well below the cushion.
    RateMatchedQueue(double sampleRate, std::size_t cushion, std::size_t tolerance = 0);

    void push(const float* samples, std::size_t count);
    // The same, the first sample having played at `at`: the queue knows from then on when its
    // newest sound played.
    void push(const float* samples, std::size_t count, CaptureTime at);
    // Writes up to `count` samples to `out` and answers how many: all of them while flowing,
    // fewer when the queue ran dry during the take, none while waiting for the cushion.
    std::size_t take(float* out, std::size_t count);
    // A take for the consumer's samples from `due` on. While waiting, the front is first moved
    // to `due` (silence put before it, or the older sound dropped), and taking starts once that
    // covers the take; while flowing, the speed holds the front at each take's `due`, and a
    // front more than `replaceBeyond` off (the producer skipped or stalled) is moved at once.
    // In the first seconds after it was placed, while the servers still correct their times of
    // new streams by tens of milliseconds, beyond `replaceEarlyBeyond`: bent back by the speed,
    // the sound came out off pitch. Without times on both sides, the take above.
    std::size_t take(float* out, std::size_t count, std::optional<CaptureTime> due);
    static constexpr double replaceBeyond = 0.1;  // seconds
    static constexpr double replaceEarlyBeyond = 0.04;
    static constexpr double earlySeconds = 1.5;
    // Placed by time, the front may stray this far from where the times put it before its speed
    // is changed: the servers' times waver by milliseconds, and chasing them bends the pitch.
    static constexpr double timedTolerance = 0.02;  // seconds
    // The consumer's times start anew (another device): the next take with a time places the
    // front by it again, as after a stall.
    void placeAnew() {
        if (end_) stop();
    }
    // Whether the sound for a take of `count` from `due` has come.
    bool covers(CaptureTime due, std::size_t count) const;
    // When the newest sound handed in ends, once sound came with its time.
    std::optional<CaptureTime> newestEnd() const { return end_; }
    // A take of `count` samples is due now, but waits for the producer: its speed is chosen now,
    // from the level it leaves, as if it had been taken; the take itself follows. Without that,
    // the level would be seen only once the producer caught up, never as low as it was.
    void promise(std::size_t count);
    // Whether a take of `count` samples now would come out whole, or start the flow.
    bool canTake(std::size_t count) const;
    // The producer has ended: takes go on without waiting for a cushion, until one comes up short.
    void drain() { draining_ = true; }
    // Drained, and a take came up short: all that can be given was given (but the few samples
    // the resampler's filter still looked ahead at).
    bool exhausted() const { return exhausted_; }
    // Throws away the oldest sound until at most `samples` are left.
    void keepNewest(std::size_t samples);
    // The clocks' ratio, known from elsewhere: input samples per output sample.
    void learnSpeed(double speed) { controller_.learn(speed); }
    double learntSpeed() const { return controller_.learntSpeed(); }
    // Whether the speed is what was learnt, the level asking for no correction.
    bool steady() const { return controller_.withinTolerance(); }

    // Samples handed in and not yet taken, the resampler's among them.
    std::size_t size() const { return queued() + resampler_->held(); }
    bool flowing() const { return flowing_; }
    double speed() const { return controller_.speed(); }

private:
    std::size_t queued() const { return samples_.size() - head_; }
    std::size_t convert(float* out, std::size_t count);
    std::size_t convertOrStop(float* out, std::size_t count);
    std::size_t takeAt(float* out, std::size_t count, CaptureTime due);
    // Samples by which the front stands later than `due` (negative: earlier).
    double lateness(CaptureTime due) const;
    void placeAt(CaptureTime due);
    void steer(std::size_t due);
    void stop();
    void compact();

    const double sampleRate_;
    const std::size_t cushion_;
    std::unique_ptr<SpeedAdjustableResampler> resampler_;
    LevelController controller_;
    std::vector<float> samples_;  // from head_ on: waiting, oldest first
    std::size_t head_ = 0;
    bool flowing_ = false;
    std::size_t promised_ = 0;  // promised and not yet taken
    bool draining_ = false;
    bool exhausted_ = false;
    std::optional<CaptureTime> end_;  // when the newest sound ends
    std::optional<CaptureTime> due_;  // of the take being steered
    double placedFor_ = 0;  // seconds taken since the front was last placed
};

}  // namespace vexa::audio
