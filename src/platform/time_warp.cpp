/*
 * Resamples the middle of a block of samples so the whole reaches a requested length, copying head
 * and tail unchanged. Middle samples are read at evenly spaced fractional positions through a
 * windowed sinc, whose taps reach into head and tail near the joins.
 */
#include "platform/time_warp.h"

#include <algorithm>
#include <cmath>

namespace vexa::platform {
namespace {

constexpr int lobes = 8;  // windowed-sinc half-width in samples

double lanczos(double x) {
    // The formula below would be 0/0 here; its limit is 1.
    if (x == 0) return 1;
    if (std::abs(x) >= lobes) return 0;
    const double px = M_PI * x;
    return lobes * std::sin(px) * std::sin(px / lobes) / (px * px);
}

// The content read at a fractional position, samples beyond either end taken as the end sample.
float interpolate(std::span<const float> content, double position) {
    const auto base = static_cast<std::ptrdiff_t>(std::floor(position));
    // A whole position needs no filtering, so a step of 1 copies the middle exactly.
    if (position == static_cast<double>(base)) {
        return content[static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(base, 0, std::ssize(content) - 1))];
    }
    double sum = 0, weights = 0;
    // Sixteen taps around the position: for 10.7, samples 3 to 18.
    for (std::ptrdiff_t k = base - lobes + 1; k <= base + lobes; ++k) {
        const double weight = lanczos(position - static_cast<double>(k));
        sum += weight * content[static_cast<std::size_t>(
                            std::clamp<std::ptrdiff_t>(k, 0, std::ssize(content) - 1))];
        weights += weight;
    }
    // The cut-off kernel's weights don't sum to exactly 1; dividing keeps a constant signal at its
    // level.
    return static_cast<float>(sum / weights);
}

}  // namespace

std::vector<float> warpMiddle(std::span<const float> content, std::size_t head, std::size_t tail,
                              std::size_t length) {
    std::vector<float> out(length);
    // Answers silence of the requested length; past this check the unsigned subtractions below
    // cannot wrap.
    if (content.empty() || head + tail > std::min(content.size(), length)) return out;
    const std::size_t inMiddle = content.size() - head - tail;
    const std::size_t outMiddle = length - head - tail;
    std::copy_n(content.begin(), head, out.begin());
    // With 70 samples to fill 100 the step is 0.7, and the last read falls 0.7 before the tail.
    const double step = outMiddle == 0 ? 0 : static_cast<double>(inMiddle) / outMiddle;
    for (std::size_t n = 0; n < outMiddle; ++n) {
        out[head + n] = interpolate(content, static_cast<double>(head) + step * n);
    }
    std::copy_n(content.end() - static_cast<std::ptrdiff_t>(tail), tail,
                out.end() - static_cast<std::ptrdiff_t>(tail));
    return out;
}

}  // namespace vexa::platform
