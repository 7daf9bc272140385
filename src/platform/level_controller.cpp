#include "platform/level_controller.h"

#include <algorithm>
#include <cmath>

namespace vexa::platform {

LevelController::LevelController(double sampleRate, double tolerance)
    : sampleRate_(sampleRate), tolerance_(tolerance) {}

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
        settled_ += seconds;
        target_ = averageLevel_;
    }
    const double error = errorBeyondTolerance(averageLevel_);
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

// Seconds of sound too many (or, negative, too few) beyond the tolerance.
double LevelController::errorBeyondTolerance(double level) const {
    const double off = level - target_;
    return std::copysign(std::max(std::fabs(off) - tolerance_, 0.0), off) / sampleRate_;
}

void LevelController::restart() {
    primed_ = false;
    settled_ = 0;
}

}  // namespace vexa::platform
