/*
 * Finds the offset of one signal inside another in two passes. Both signals are first reduced to
 * mean-free envelopes with 200 values a second, and every lag in the range is scored on those,
 * which is cheap. Only the best block lag is then refined on the samples themselves with a
 * normalised correlation, and a parabola through the peak gives a fraction of a sample.
 */
#include "alignment.h"

#include <algorithm>
#include <cmath>

namespace vexa::bench {
namespace {

// Mean absolute level of each whole block, less the average over all blocks; leftover samples at
// the end are dropped. Silence therefore gives only zeros, and an empty input an empty result.
std::vector<double> envelope(const Signal& x, std::size_t block) {
    std::vector<double> out(x.size() / block);
    double mean = 0;
    for (std::size_t b = 0; b < out.size(); ++b) {
        double sum = 0;
        for (std::size_t i = b * block; i < (b + 1) * block; ++i) sum += std::abs(x[i]);
        out[b] = sum / static_cast<double>(block);
        mean += out[b];
    }
    mean /= static_cast<double>(std::max<std::size_t>(1, out.size()));
    for (auto& e : out) e -= mean;
    return out;
}

// Correlation of `known` at its sounding samples with `recording` shifted by `lag`, normalised
// by both energies over those samples.
double correlationAt(const Signal& known, const std::vector<std::size_t>& sounding,
                     const Signal& recording, std::ptrdiff_t lag) {
    double cross = 0, knownEnergy = 0, recordedEnergy = 0;
    const auto size = static_cast<std::ptrdiff_t>(recording.size());
    // Samples shifted outside the recording count in neither energy, so a partial overlap is
    // normalised over the overlap alone.
    for (const auto i : sounding) {
        const auto j = static_cast<std::ptrdiff_t>(i) + lag;
        if (j < 0 || j >= size) continue;
        cross += static_cast<double>(known[i]) * recording[static_cast<std::size_t>(j)];
        knownEnergy += static_cast<double>(known[i]) * known[i];
        recordedEnergy += static_cast<double>(recording[static_cast<std::size_t>(j)]) *
                          recording[static_cast<std::size_t>(j)];
    }
    return knownEnergy > 0 && recordedEnergy > 0 ? cross / std::sqrt(knownEnergy * recordedEnergy)
                                                 : 0;
}

}  // namespace

std::optional<Placement> placeOf(const Signal& known, const Signal& recording, int rate,
                                 double fromSeconds, double toSeconds) {
    // At 16000 Hz a block is 80 samples; `rate` must be at least 200, or the block would be empty.
    const auto block = static_cast<std::size_t>(rate / 200);
    const auto a = envelope(known, block);
    const auto b = envelope(recording, block);
    const auto lowest = static_cast<std::ptrdiff_t>(std::floor(fromSeconds * 200));
    const auto highest = static_cast<std::ptrdiff_t>(std::ceil(toSeconds * 200));
    double best = 0;  // and never an anticorrelation
    std::optional<std::ptrdiff_t> coarse;
    for (auto lag = lowest; lag <= highest; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto j = static_cast<std::ptrdiff_t>(i) + lag;
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(b.size()))
                sum += a[i] * b[static_cast<std::size_t>(j)];
        }
        // The strict comparison keeps the earliest of equal lags and leaves `coarse` unset if no
        // sum is positive, as with a silent signal.
        if (sum > best) best = sum, coarse = lag;
    }
    if (!coarse) return std::nullopt;

    std::vector<std::size_t> sounding;
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (known[i] != 0.0f) sounding.push_back(i);
    }
    const auto centre = *coarse * static_cast<std::ptrdiff_t>(block);
    // At 16000 Hz this is 400 samples, five blocks either side, so index 0 of `heights` stands for
    // lag `centre - 400`.
    const auto reach = static_cast<std::ptrdiff_t>(rate / 40);  // 25 ms
    std::vector<double> heights;
    for (auto lag = centre - reach; lag <= centre + reach; ++lag) {
        heights.push_back(correlationAt(known, sounding, recording, lag));
    }
    const auto peak = static_cast<std::size_t>(std::max_element(heights.begin(), heights.end()) -
                                               heights.begin());
    double fraction = 0;
    if (peak > 0 && peak + 1 < heights.size()) {
        const double l = heights[peak - 1], m = heights[peak], r = heights[peak + 1];
        const double curvature = l - 2 * m + r;
        // With heights 0.8, 1.0 and 0.9 the curvature is -0.3 and the fraction +0.17, towards the
        // higher neighbour. A peak at either end of the range stays on its whole sample.
        if (curvature < 0) fraction = 0.5 * (l - r) / curvature;
    }
    return Placement{
        static_cast<double>(centre - reach + static_cast<std::ptrdiff_t>(peak)) + fraction,
        heights[peak]};
}

}  // namespace vexa::bench
