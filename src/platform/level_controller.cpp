#include "platform/level_controller.h"

#include <algorithm>
#include <cmath>

namespace vexa::platform {

LevelController::LevelController(double sampleRate) : sampleRate_(sampleRate) {}

double LevelController::update(double level, double seconds) {
    if (!(seconds > 0)) return speed_;
    if (!primed_) {
        smoothing_ = averageLevel_ = level;
        primed_ = true;
    } else {
        const double weight = 1 - std::exp(-seconds / averagingSeconds);
        smoothing_ += weight * (level - smoothing_);
        averageLevel_ += weight * (smoothing_ - averageLevel_);
    }
    if (settled_ < settlingSeconds) {
        // The level to keep is the plain mean over the settling time, and the averages start
        // from it once it is known: blocks that arrive in lumps make the level a sawtooth, and
        // an average still on its way from the first level it saw would set off a chase of a
        // level that was never off (at 20 ms lumps, a thousandth of speed for half a minute).
        settled_ += seconds;
        settledSum_ += level * seconds;
        target_ = settledSum_ / settled_;
        if (settled_ >= settlingSeconds) smoothing_ = averageLevel_ = target_;
    }
    // Seconds of sound too many; none while the level to keep is still being found.
    const double error = settled_ < settlingSeconds ? 0 : (averageLevel_ - target_) / sampleRate_;
    const double integral = std::clamp(integral_ + integralGain * error * seconds,
                                       -maxCorrection, maxCorrection);
    const double wanted = proportionalGain * error + integral;
    // While the speed is at its limit, the integral learns nothing it would later have to
    // unlearn by swinging the other way.
    if (std::fabs(wanted) <= maxCorrection || std::fabs(integral) < std::fabs(integral_)) {
        integral_ = integral;
    }
    const double step = maxSlewPerSecond * seconds;
    speed_ = std::clamp(1 + std::clamp(wanted, -maxCorrection, maxCorrection), speed_ - step,
                        speed_ + step);
    return speed_;
}

void LevelController::restart() {
    primed_ = false;
    settled_ = 0;
    settledSum_ = 0;
}

}  // namespace vexa::platform
