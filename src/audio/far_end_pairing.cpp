#include "audio/far_end_pairing.h"

#include <algorithm>
#include <cmath>

#include "audio/level_controller.h"
#include "audio/voice_processor.h"

namespace vexa::audio {
namespace {

constexpr std::size_t frameSize = VoiceProcessor::frameSize;
const SteadyClock steadyClock;
constexpr double learnEverySeconds = 1;
// Standard errors by which a clocks' ratio must stand off 1, and off the speed in use, before the
// far end takes it.
constexpr double standardErrorsApart = 3;
// A change of the far end's speed by more than this at once is a step, not a nudge.
constexpr double speedStep = 20e-6;
// A far end that runs ahead of the microphone by more than this (or by two of the microphone's
// lumps and a little, if more) is trimmed from the front: a reference that comes late to its echo
// cannot cancel anything. Only a stall of the microphone gets this far; then the far end goes
// back to its usual lead.
constexpr std::size_t shortestFarEndLimit = frameSize * 10;
constexpr std::size_t farEndLimitBeyondTwoLumps = frameSize * 2;
// What the far end keeps queued beyond a microphone frame's take: little, since every sample
// queued here is taken off the reference's lead over its echo, and a microphone frame waits for a
// far end that comes late rather than find it short.
constexpr std::size_t farEndCushion = frameSize / 2;
// The far end's lumps come late by varying amounts, and its level swings by tens of milliseconds
// from one second to the next (more when playing starts or stops). Its speed stays put while the
// level is within a frame of the one to keep: chased, those swings slid the reference to and fro
// against its echo, and the canceller loses echo at the slightest slide, even a gentle push
// within the tolerance.
constexpr std::size_t farEndTolerance = frameSize;
// The longest a microphone frame waits for its far end: a few frames, or a frame more than the
// largest lump the microphone came in, since the far end comes in lumps of the same size. No
// longer, so that the frames of a far end that comes far too late are not held up for it.
constexpr std::size_t shortestWaitLimit = 3 * frameSize;
constexpr std::size_t extraWait = frameSize;
constexpr std::size_t longestWaitLimit = VoiceProcessor::lumpFrames * 2 * frameSize;

}  // namespace

FarEndPairing::FarEndPairing(ProcessPair processPair)
    : processPair_(std::move(processPair)),
      far_(speechRate, farEndCushion, farEndTolerance),
      near_(frameSize),
      waitLimit_(shortestWaitLimit),
      largestLump_(frameSize),
      clock_(&steadyClock),
      echoPath_(speechRate),
      waitForFarEnd_([this](const float* near, std::vector<float>& processed) {
          return waitForFarEnd(near, processed);
      }),
      processAtOnce_([this](const float* near, std::vector<float>& processed) {
          return processFrame(near, processed);
      }) {}

std::optional<PlatformError> FarEndPairing::addFarEnd(const float* samples, std::size_t count,
                                                      std::vector<float>& processed) {
    const double arrived = now();
    farArrivals_.add(arrived, count);
    learnTheClocksRatio(arrived);
    far_.push(samples, count);
    skipWhatTheMicrophonePassed();
    const std::size_t limit =
        std::max(shortestFarEndLimit, 2 * largestLump_ + farEndLimitBeyondTwoLumps);
    if (far_.size() > limit) far_.keepNewest(farEndCushion + frameSize);
    return processWaiting(processed, false);
}

std::optional<PlatformError> FarEndPairing::processNear(const float* samples, std::size_t count,
                                                        std::vector<float>& processed) {
    waitLimit_ = std::clamp(count + extraWait, waitLimit_, longestWaitLimit);
    largestLump_ = std::clamp(count, largestLump_, longestWaitLimit);
    nearArrivals_.add(now(), count);
    return near_.process(samples, count, processed, waitForFarEnd_);
}

std::optional<PlatformError> FarEndPairing::flush(std::vector<float>& processed) {
    if (auto error = processWaiting(processed, true)) return error;
    return near_.flush(processed, processAtOnce_);
}

std::optional<PlatformError> FarEndPairing::waitForFarEnd(const float* near,
                                                          std::vector<float>& processed) {
    waiting_.insert(waiting_.end(), near, near + frameSize);
    far_.promise(frameSize);
    return processWaiting(processed, false);
}

std::optional<PlatformError> FarEndPairing::processWaiting(std::vector<float>& processed,
                                                           bool all) {
    while (!waiting_.empty() && (all || waiting_.size() > waitLimit_ ||
                                 !far_.flowing() || far_.canTake(frameSize))) {
        if (auto error = processFrame(waiting_.data(), processed)) return error;
        waiting_.erase(waiting_.begin(), waiting_.begin() + frameSize);
    }
    return std::nullopt;
}

// The next far-end frame, or silence while the far end waits for its cushion, so the canceller
// sees both ends advance together.
std::optional<PlatformError> FarEndPairing::processFrame(const float* near,
                                                         std::vector<float>& processed) {
    float far[frameSize] = {};
    ++framesProcessed_;
    if (far_.take(far, frameSize) > 0) {
        nearAlone_ = 0;
    } else {
        nearAlone_ = std::min(nearAlone_ + frameSize, largestLump_);
        skipWhatTheMicrophonePassed();
    }
    return processPair_(near, far, processed);
}

double FarEndPairing::now() const {
    return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

// The far end's samples per microphone sample, as the two ends' arrivals give it, is the speed
// the far end is taken at: the level only corrects what is left beyond its tolerance. But only
// where that ratio is surely not 1, and surely not the speed in use. Where both ends are on one
// clock (one sound card, or PipeWire, which brings every device to its graph's clock) a ratio
// known to within tens of ppm would make the reference slide where it stood still, and the
// canceller loses much of the echo at a slide of a fraction of a sample a second; there a speed
// that held a sliding path still stands for the path, not the clocks.
// Where the clocks differ, the canceller's filter has usually shown their slide long before, and
// the speed that held the echo still is finer than a ratio tens of ppm off. Once a second is
// enough; a line through a minute barely moves in that time.
void FarEndPairing::learnTheClocksRatio(double arrived) {
    if (arrived - lastLearnt_ < learnEverySeconds) return;
    lastLearnt_ = arrived;
    const auto ratio = ArrivalRate::ratio(farArrivals_, nearArrivals_);
    if (!ratio) return;
    const auto surelyApart = [&](double a, double b) {
        return std::fabs(a - b) > standardErrorsApart * ratio->standardError;
    };
    if (!surelyApart(ratio->rate, 1)) return;
    const double speed = ratio->rate + (ratioTaken_ ? echoPathChanges_ : 0);
    const double step = speed - far_.learntSpeed();
    if (!surelyApart(speed, far_.learntSpeed())) return;
    // The changes made before stood for the clocks' ratio, now taken. And a step of the speed
    // moves the echo in the filter while the filter catches up with it: no slide to follow.
    if (!ratioTaken_ || std::fabs(step) > speedStep) echoPath_.forget();
    if (!ratioTaken_) echoPathChanges_ = 0;
    ratioTaken_ = true;
    far_.learnSpeed(speed);
}

// Only while the level leaves the speed alone: while it corrects, the echo slides because it
// does, and held still it would keep the level from coming back.
void FarEndPairing::echoStandsAt(double position) {
    if (!far_.steady()) {
        echoPath_.forget();
        return;
    }
    const double seconds = static_cast<double>(framesProcessed_ * frameSize) / speechRate;
    const double change = echoPath_.add(seconds, position);
    if (change == 0) return;
    echoPathChanges_ = std::clamp(echoPathChanges_ + change, -LevelController::maxCorrection,
                                  LevelController::maxCorrection);
    far_.learnSpeed(far_.learntSpeed() + change);
}

void FarEndPairing::skipWhatTheMicrophonePassed() {
    // What is left must still start it: a frame and the cushion. And a frame of lag is left, as
    // it always was: the far end's first frame then pairs with the microphone's second.
    constexpr std::size_t startsWith = frameSize + farEndCushion;
    if (far_.flowing() || far_.size() <= startsWith || nearAlone_ <= frameSize) return;
    const std::size_t skipped = std::min(nearAlone_ - frameSize, far_.size() - startsWith);
    far_.keepNewest(far_.size() - skipped);
    nearAlone_ -= skipped;
}

}  // namespace vexa::audio
