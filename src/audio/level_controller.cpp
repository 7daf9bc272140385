#include "audio/level_controller.h"

#include <algorithm>
#include <cmath>

namespace vexa::audio {

LevelController::LevelController(double sampleRate, double tolerance)
    : sampleRate_(sampleRate), tolerance_(tolerance) {}

double LevelController::update(double level, double seconds) {
    if (!(seconds > 0)) return speed_;
    // Each average weighs what it has seen by how long ago, and by nothing it has not seen: primed
    // with the first level instead, as if that had lasted forever, it remembered the first lump
    // for seconds, and a level to keep taken from it was tens of milliseconds off.
    const double weight = 1 - std::exp(-seconds / averagingSeconds);
    smoothingSeen_ += weight * (1 - smoothingSeen_);
    smoothing_ += weight / smoothingSeen_ * (level - smoothing_);
    averageSeen_ += weight * (1 - averageSeen_);
    averageLevel_ += weight / averageSeen_ * (smoothing_ - averageLevel_);
    if (!kept_ && settled_ < settlingSeconds) {
        settled_ += seconds;
        target_ = averageLevel_;
    }
    const double error = errorBeyondTolerance(averageLevel_);
    withinTolerance_ = error == 0;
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

void LevelController::learn(double speed) {
    integral_ = std::clamp(speed - 1, -maxCorrection, maxCorrection);
}

void LevelController::keep(double target, double tolerance) {
    kept_ = true;
    target_ = target;
    tolerance_ = tolerance;
}

void LevelController::restart() {
    smoothingSeen_ = averageSeen_ = 0;
    settled_ = 0;
}

}  // namespace vexa::audio
