#include "audio/arrival_rate.h"

#include <cmath>

namespace vexa::audio {

void ArrivalRate::add(double seconds, std::size_t samples) {
    if (last_ >= 0 && (seconds - last_ > longestGap || seconds < last_)) restart();
    if (last_ < 0) {
        originTime_ = seconds;
        total_ = 0;
    }
    last_ = seconds;
    total_ += static_cast<double>(samples);
    const double time = seconds - originTime_;
    if (time < warmUpSeconds) return;
    if (buckets_.empty() || time - buckets_.back().start >= bucketSeconds) {
        buckets_.push_back({time});
    }
    auto& bucket = buckets_.back();
    bucket.timeSum += time;
    bucket.countSum += total_;
    bucket.points += 1;
    while (!buckets_.empty() && time - buckets_.front().start > windowSeconds) {
        buckets_.pop_front();
    }
}

void ArrivalRate::restart() {
    buckets_.clear();
    last_ = -1;
}

std::optional<double> ArrivalRate::rate() const {
    const auto known = estimate();
    if (!known) return std::nullopt;
    return known->rate;
}

std::optional<ArrivalRate::Estimate> ArrivalRate::ratio(const ArrivalRate& numerator,
                                                        const ArrivalRate& denominator) {
    const auto above = numerator.estimate();
    const auto below = denominator.estimate();
    if (!above || !below || !(above->rate > 0) || !(below->rate > 0)) return std::nullopt;
    const double ratio = above->rate / below->rate;
    const double relativeError =
        std::hypot(above->standardError / above->rate, below->standardError / below->rate);
    return Estimate{ratio, ratio * relativeError};
}

// Least squares through every arrival in the window, from the buckets' sums of their points.
// Each bucket stands for its points at their mean; the spread within a bucket is lost, which
// over a window two hundred times as long moves the slope by nothing measurable. The standard
// error comes from the buckets' residuals, each bucket weighing as many points as it holds.
std::optional<ArrivalRate::Estimate> ArrivalRate::estimate() const {
    if (buckets_.size() < 3) return std::nullopt;
    const auto& first = buckets_.front();
    const auto& newest = buckets_.back();
    if (newest.timeSum / newest.points - first.timeSum / first.points < shortestSpan) {
        return std::nullopt;
    }
    double weight = 0, meanTime = 0, meanCount = 0;
    for (const auto& bucket : buckets_) {
        weight += bucket.points;
        meanTime += bucket.timeSum;
        meanCount += bucket.countSum;
    }
    meanTime /= weight;
    meanCount /= weight;
    double spread = 0, covariance = 0;
    for (const auto& bucket : buckets_) {
        const double time = bucket.timeSum / bucket.points - meanTime;
        const double count = bucket.countSum / bucket.points - meanCount;
        spread += bucket.points * time * time;
        covariance += bucket.points * time * count;
    }
    if (!(spread > 0)) return std::nullopt;
    const double slope = covariance / spread;
    double squares = 0;
    for (const auto& bucket : buckets_) {
        const double residual = bucket.countSum / bucket.points - meanCount -
                                slope * (bucket.timeSum / bucket.points - meanTime);
        squares += bucket.points * residual * residual;
    }
    const double variance = squares / static_cast<double>(buckets_.size() - 2) / spread;
    return Estimate{slope, std::sqrt(variance * alikeBuckets)};
}

}  // namespace vexa::audio
