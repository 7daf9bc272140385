#pragma once

#include <cstddef>
#include <memory>
#include <vector>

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
class RateMatchedQueue {
public:
    // `sampleRate` must be positive. `cushion`: samples kept queued beyond what a take removes,
    // to ride out the lumps in which both sides come. `tolerance`: samples the level may stray by
    // before its speed is changed (see LevelController); well below the cushion.
    RateMatchedQueue(double sampleRate, std::size_t cushion, std::size_t tolerance = 0);

    void push(const float* samples, std::size_t count);
    // Writes up to `count` samples to `out` and answers how many: all of them while flowing,
    // fewer when the queue ran dry during the take, none while waiting for the cushion.
    std::size_t take(float* out, std::size_t count);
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
};

}  // namespace vexa::audio
