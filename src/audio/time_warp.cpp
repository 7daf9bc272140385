#include "audio/time_warp.h"

#include <algorithm>
#include <cmath>

namespace vexa::audio {
namespace {

constexpr int lobes = 8;  // windowed-sinc half-width in samples

// sin(pi * j / lobes) and cos(pi * j / lobes) for every whole offset j a tap can have.
struct OffsetAngles {
    double sine[2 * lobes];
    double cosine[2 * lobes];
    OffsetAngles() {
        for (int j = -lobes; j < lobes; ++j) {
            sine[j + lobes] = std::sin(M_PI * j / lobes);
            cosine[j + lobes] = std::cos(M_PI * j / lobes);
        }
    }
};

// The content read at a fractional position through a Lanczos kernel, samples beyond either end
// taken as the end sample. The kernel at x = f + j, with f the fraction and j a whole offset, is
// lobes * sin(pi x) * sin(pi x / lobes) / (pi x)^2; sin(pi x) is sin(pi f) with the sign of j's
// parity, and sin(pi x / lobes) follows from f's angle and j's by the sum formula, so a sample
// costs three sines instead of two per tap: the joins of a long merge spend their time here.
float interpolate(std::span<const float> content, double position) {
    static const OffsetAngles angles;
    const auto base = static_cast<std::ptrdiff_t>(std::floor(position));
    if (position == static_cast<double>(base)) {
        return content[static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(base, 0, std::ssize(content) - 1))];
    }
    const double f = position - static_cast<double>(base);
    const double sinPiF = std::sin(M_PI * f);
    const double sinF = std::sin(M_PI * f / lobes);
    const double cosF = std::cos(M_PI * f / lobes);
    double sum = 0, weights = 0;
    for (std::ptrdiff_t k = base - lobes + 1; k <= base + lobes; ++k) {
        const auto j = static_cast<int>(base - k);  // x = position - k = f + j, j in [-lobes, lobes)
        const double x = f + j;
        const double sinPiX = (j % 2 == 0) ? sinPiF : -sinPiF;
        const double sinPiXOverLobes =
            sinF * angles.cosine[j + lobes] + cosF * angles.sine[j + lobes];
        const double weight = lobes * sinPiX * sinPiXOverLobes / (M_PI * M_PI * x * x);
        sum += weight * content[static_cast<std::size_t>(
                            std::clamp<std::ptrdiff_t>(k, 0, std::ssize(content) - 1))];
        weights += weight;
    }
    return static_cast<float>(sum / weights);
}

}  // namespace

std::vector<float> warpMiddle(std::span<const float> content, std::size_t head, std::size_t tail,
                              std::size_t length) {
    std::vector<float> out(length);
    if (content.empty() || head + tail > std::min(content.size(), length)) return out;
    const std::size_t inMiddle = content.size() - head - tail;
    const std::size_t outMiddle = length - head - tail;
    std::copy_n(content.begin(), head, out.begin());
    const double step = outMiddle == 0 ? 0 : static_cast<double>(inMiddle) / outMiddle;
    for (std::size_t n = 0; n < outMiddle; ++n) {
        out[head + n] = interpolate(content, static_cast<double>(head) + step * n);
    }
    std::copy_n(content.end() - static_cast<std::ptrdiff_t>(tail), tail,
                out.end() - static_cast<std::ptrdiff_t>(tail));
    return out;
}

}  // namespace vexa::audio
