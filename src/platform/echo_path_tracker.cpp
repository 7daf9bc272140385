#include "platform/echo_path_tracker.h"

#include <cmath>

namespace vexa::platform {

double EchoPathTracker::add(double seconds, double position) {
    if (!points_.empty()) {
        const auto& last = points_.back();
        const double elapsed = seconds - last.seconds;
        if (elapsed <= 0 || std::fabs(position - last.position) > fastestSlide * elapsed + jitter) {
            points_.clear();
        }
    }
    points_.push_back({seconds, position});
    if (seconds - points_.front().seconds < measureSeconds) return 0;
    const double slope = significantSlope();
    if (slope == 0) {
        // A slow slide shows over a longer time.
        while (seconds - points_.front().seconds > longestMeasureSeconds) points_.pop_front();
        return 0;
    }
    points_.clear();
    points_.push_back({seconds, position});
    // The peak moving later means the echo comes later against the reference: the far end must
    // be taken slower for the reference to come later too.
    return -gain * slope / sampleRate_;
}

// Least squares through the positions; 0 unless the slope stands off 0 by three of its standard
// errors.
double EchoPathTracker::significantSlope() const {
    const auto count = static_cast<double>(points_.size());
    if (count < 4) return 0;
    double meanTime = 0, meanPosition = 0;
    for (const auto& point : points_) {
        meanTime += point.seconds / count;
        meanPosition += point.position / count;
    }
    double spread = 0, covariance = 0;
    for (const auto& point : points_) {
        spread += (point.seconds - meanTime) * (point.seconds - meanTime);
        covariance += (point.seconds - meanTime) * (point.position - meanPosition);
    }
    if (!(spread > 0)) return 0;
    const double slope = covariance / spread;
    double squares = 0;
    for (const auto& point : points_) {
        const double residual =
            point.position - meanPosition - slope * (point.seconds - meanTime);
        squares += residual * residual;
    }
    const double standardError = std::sqrt(squares / (count - 2) / spread);
    return std::fabs(slope) > 3 * standardError ? slope : 0;
}

}  // namespace vexa::platform
