#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vexa::testing {

// Least-squares fit of a sine of known frequency: its amplitude and the RMS of what is left.
struct ToneFit {
    double amplitude = 0;
    double residualRms = 0;
    // How far the tone stands above everything else, in dB.
    double toneToResidualDb() const {
        return 20 * std::log10(amplitude / std::sqrt(2.0) / std::max(residualRms, 1e-12));
    }
};

inline ToneFit fitTone(const float* samples, std::size_t count, double frequency, double rate) {
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
        const double s = std::sin(phase), c = std::cos(phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += samples[i] * s;
        xc += samples[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    double residual = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double phase = 2 * M_PI * frequency * static_cast<double>(i) / rate;
        const double e = samples[i] - (a * std::sin(phase) + b * std::cos(phase));
        residual += e * e;
    }
    return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(count))};
}

inline ToneFit fitTone(const std::vector<float>& samples, double frequency, double rate) {
    return fitTone(samples.data(), samples.size(), frequency, rate);
}

// The frequency between `low` and `high`, in steps of `step`, whose tone fits `samples` best:
// a pitch measured to a fraction of a percent over a second of sound.
inline double fittestFrequency(const float* samples, std::size_t count, double rate, double low,
                               double high, double step) {
    double best = low, bestAmplitude = -1;
    for (double frequency = low; frequency <= high; frequency += step) {
        const double amplitude = fitTone(samples, count, frequency, rate).amplitude;
        if (amplitude > bestAmplitude) {
            bestAmplitude = amplitude;
            best = frequency;
        }
    }
    return best;
}

inline std::vector<float> sine(double frequency, double amplitude, double rate, std::size_t count,
                               std::size_t firstIndex = 0) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(
            amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(firstIndex + i) / rate));
    }
    return out;
}

// Where a sound starts: the index of the first sample louder than `threshold`, or the size.
inline std::size_t onsetOf(const std::vector<float>& samples, float threshold = 0.01f) {
    std::size_t i = 0;
    while (i < samples.size() && std::abs(samples[i]) <= threshold) ++i;
    return i;
}

// The longest stretch of `samples` where a tone of `frequency` falls below `amplitude`, in samples,
// judged in windows of `window` samples: where a recording lost some of a steady tone.
inline std::size_t longestPauseOfTone(const float* samples, std::size_t count, double frequency,
                                      double rate, double amplitude, std::size_t window) {
    std::size_t pause = 0, longest = 0;
    for (std::size_t at = 0; at + window <= count; at += window) {
        const bool quiet = fitTone(samples + at, window, frequency, rate).amplitude < amplitude;
        pause = quiet ? pause + window : 0;
        longest = std::max(longest, pause);
    }
    return longest;
}

inline double rms(const float* samples, std::size_t count) {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
    return count ? std::sqrt(sum / static_cast<double>(count)) : 0;
}

}  // namespace vexa::testing
