#include "audio/echo_path_tracker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vexa::audio {

double EchoPathTracker::add(double seconds, double position) {
    if (!points_.empty()) {
        const auto& last = points_.back();
        const double elapsed = seconds - last.seconds;
        if (elapsed > longestStep) {
            ++stretch_;
        } else if (elapsed <= 0 ||
                   std::fabs(position - last.position) > fastestSlide * elapsed + jitter) {
            points_.clear();
        }
    }
    points_.push_back({seconds, position, stretch_});
    if (seconds - points_.front().seconds < measureSeconds) return 0;
    const double slope = significantSlope();
    if (slope == 0) {
        // A slow slide shows over a longer time.
        while (seconds - points_.front().seconds > longestMeasureSeconds) points_.pop_front();
        return 0;
    }
    points_.clear();
    points_.push_back({seconds, position, stretch_});
    // The peak moving later means the echo comes later against the reference: the far end must
    // be taken slower for the reference to come later too.
    return -gain * slope / sampleRate_;
}

// Least squares through the positions, each stretch about its own mean (one slope, a place for
// each stretch); 0 unless the slope stands off 0 by three of its standard errors.
double EchoPathTracker::significantSlope() const {
    std::vector<Point> centred;
    centred.reserve(points_.size());
    std::size_t stretches = 0;
    for (auto first = points_.begin(); first != points_.end(); ++stretches) {
        const auto end = std::find_if(first, points_.end(), [&](const Point& point) {
            return point.stretch != first->stretch;
        });
        const auto count = static_cast<double>(end - first);
        double meanTime = 0, meanPosition = 0;
        for (auto point = first; point != end; ++point) {
            meanTime += point->seconds / count;
            meanPosition += point->position / count;
        }
        for (auto point = first; point != end; ++point) {
            centred.push_back({point->seconds - meanTime, point->position - meanPosition, 0});
        }
        first = end;
    }
    // What is left to judge the line by, once each stretch's place and the slope are taken.
    const double freedom = static_cast<double>(centred.size()) - static_cast<double>(stretches) - 1;
    if (freedom < 2) return 0;
    double spread = 0, covariance = 0;
    for (const auto& point : centred) {
        spread += point.seconds * point.seconds;
        covariance += point.seconds * point.position;
    }
    if (!(spread > 0)) return 0;
    const double slope = covariance / spread;
    double squares = 0;
    for (const auto& point : centred) {
        const double residual = point.position - slope * point.seconds;
        squares += residual * residual;
    }
    const double standardError = std::sqrt(squares / freedom / spread);
    return std::fabs(slope) > 3 * standardError ? slope : 0;
}

}  // namespace vexa::audio
