#include "audio/rate_matched_queue.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vexa::audio {
namespace {

// How far beyond a take's input the resampler may look: its filter of libswresample's default
// 32 taps reaches half of them ahead; twice that, to be sure.
constexpr std::size_t resamplerLookAhead = 32;

}  // namespace

RateMatchedQueue::RateMatchedQueue(double sampleRate, std::size_t cushion, std::size_t tolerance)
    : sampleRate_(sampleRate),
      cushion_(cushion),
      resampler_(makeSpeedAdjustableResampler(sampleRate)),
      controller_(sampleRate, static_cast<double>(tolerance)) {
    // At a positive rate the resampler is missing only when memory ran out, which ends the
    // program as any failed allocation does.
    if (!resampler_) std::terminate();
}

void RateMatchedQueue::push(const float* samples, std::size_t count) {
    compact();
    samples_.insert(samples_.end(), samples, samples + count);
}

void RateMatchedQueue::push(const float* samples, std::size_t count, CaptureTime at) {
    push(samples, count);
    // The level steered is how far the front stands from where the times put it.
    if (!end_) controller_.keep(0, timedTolerance * sampleRate_);
    end_ = framesLater(at, static_cast<double>(count), sampleRate_);
}

std::size_t RateMatchedQueue::take(float* out, std::size_t count,
                                   std::optional<CaptureTime> due) {
    if (!end_) return take(out, count);
    if (due) return takeAt(out, count, *due);
    // A take without a time (the end of the consumer's sound) follows what flows, unsteered.
    if (!flowing_ || count == 0) return 0;
    return convertOrStop(out, count);
}

std::size_t RateMatchedQueue::takeAt(float* out, std::size_t count, CaptureTime due) {
    if (count == 0 || exhausted_) return 0;
    const double limit = placedFor_ < earlySeconds ? replaceEarlyBeyond : replaceBeyond;
    if (!flowing_ || std::fabs(lateness(due)) > limit * sampleRate_) {
        if (draining_ && !flowing_) {
            exhausted_ = true;
            return 0;
        }
        placeAt(due);
        controller_.restart();
        if (!flowing_) {
            if (size() < count + resamplerLookAhead) return 0;
            flowing_ = true;
        }
    }
    due_ = due;
    steer(count);
    promised_ = 0;
    placedFor_ += static_cast<double>(count) / sampleRate_;
    return convertOrStop(out, count);
}

double RateMatchedQueue::lateness(CaptureTime due) const {
    const std::chrono::duration<double> ahead = *end_ - due;
    return ahead.count() * sampleRate_ - static_cast<double>(size());
}

// Silence before sound that plays later, at most a second of it: times further apart than that
// are not the same clock's.
void RateMatchedQueue::placeAt(CaptureTime due) {
    const double late = std::round(std::min(lateness(due), sampleRate_));
    if (late > 0) {
        samples_.insert(samples_.begin() + static_cast<std::ptrdiff_t>(head_),
                        static_cast<std::size_t>(late), 0.0f);
    } else {
        head_ += std::min(static_cast<std::size_t>(-late), queued());
    }
    promised_ = 0;
    placedFor_ = 0;
}

// Flowing, the front need not stand at `due`: what is queued must cover the take at its speed.
// Waiting, the take will place the front at `due` first.
bool RateMatchedQueue::covers(CaptureTime due, std::size_t count) const {
    if (!end_) return false;
    if (flowing_) return canTake(count);
    return *end_ >= framesLater(due, static_cast<double>(count + resamplerLookAhead),
                                sampleRate_);
}

std::size_t RateMatchedQueue::take(float* out, std::size_t count) {
    if (count == 0) return 0;
    if (!flowing_) {
        if (exhausted_ || (!draining_ && size() < count + cushion_)) return 0;
        flowing_ = true;
        controller_.restart();
    }
    if (promised_ >= count) {
        promised_ -= count;
    } else {
        steer(count);  // the part of it that was promised, too
        promised_ = 0;
    }
    return convertOrStop(out, count);
}

// A take that comes up short stops the flow; drained, nothing more is to come.
std::size_t RateMatchedQueue::convertOrStop(float* out, std::size_t count) {
    const std::size_t produced = convert(out, count);
    if (produced < count) {
        stop();
        exhausted_ = draining_;
    }
    return produced;
}

void RateMatchedQueue::promise(std::size_t count) {
    if (!flowing_ || count == 0) return;
    steer(promised_ + count);
    promised_ += count;
}

// The level left once `due` more samples are taken decides the speed they are taken at.
// With times, the level steered is how much more is left than the take's time says should be.
void RateMatchedQueue::steer(std::size_t due) {
    double left = static_cast<double>(size()) - static_cast<double>(due) * speed();
    if (end_ && due_) {
        const std::chrono::duration<double> ahead = *end_ - *due_;
        left -= ahead.count() * sampleRate_ - static_cast<double>(due);
    }
    const double seconds = static_cast<double>(due - promised_) / sampleRate_;
    resampler_->setSpeed(controller_.update(left, seconds));
}

void RateMatchedQueue::stop() {
    flowing_ = false;
    promised_ = 0;
}

bool RateMatchedQueue::canTake(std::size_t count) const {
    if (!flowing_) return size() >= count + cushion_;
    const auto needed = static_cast<std::size_t>(std::ceil(static_cast<double>(count) * speed()));
    return size() >= needed + resamplerLookAhead;
}

// Feeds the resampler about what `count` outputs need, then tops up the few samples its filter
// keeps back, until the output is complete or nothing is left.
std::size_t RateMatchedQueue::convert(float* out, std::size_t count) {
    std::size_t produced = 0;
    while (produced < count) {
        const auto wanted = static_cast<std::size_t>(
            std::ceil(static_cast<double>(count - produced) * speed()));
        const std::size_t fed = std::min(std::max<std::size_t>(wanted, 1), queued());
        const std::size_t made = resampler_->convert(samples_.data() + head_, fed,
                                                     out + produced, count - produced);
        head_ += fed;
        produced += made;
        if (fed == 0 && made == 0) break;
    }
    return produced;
}

void RateMatchedQueue::keepNewest(std::size_t samples) {
    const std::size_t held = resampler_->held();
    const std::size_t keep = samples > held ? samples - held : 0;
    if (queued() > keep) head_ = samples_.size() - keep;
    promised_ = 0;
    controller_.restart();
}

// The consumed front goes once it outweighs what waits, so the copying stays linear.
void RateMatchedQueue::compact() {
    if (head_ > 0 && head_ >= queued()) {
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
}

}  // namespace vexa::audio
