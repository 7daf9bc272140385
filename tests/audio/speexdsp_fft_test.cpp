#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

// What speexdsp's canceller and preprocessor call (its fftwrap.h), as the programs provide it.
extern "C" {
void* spx_fft_init(int size);
void spx_fft_destroy(void* table);
void spx_fft(void* table, float* in, float* out);
void spx_ifft(void* table, float* in, float* out);
}

namespace {

// The DFT of `x` divided by its length, in the half-complex order speexdsp is written for:
// r0, r1, i1, r2, i2, ..., r(n/2).
std::vector<double> halfComplexDft(const std::vector<float>& x) {
    const std::size_t n = x.size();
    std::vector<double> out(n);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double angle = -2 * std::numbers::pi * static_cast<double>(k * i % n) / n;
            re += x[i] * std::cos(angle);
            im += x[i] * std::sin(angle);
        }
        re /= n;
        im /= n;
        if (k == 0) {
            out[0] = re;
        } else if (k == n / 2) {
            out[n - 1] = re;
        } else {
            out[2 * k - 1] = re;
            out[2 * k] = im;
        }
    }
    return out;
}

// speexdsp's smallft conventions, kept by the FFT it runs on here: the forward transform as
// above, the inverse without the division (so the two give the signal back), the input left as
// it was. For a live frame's size (twice 10 ms), a recording lump's (twice 80 ms) and a small one.
TEST(SpeexdspFft, KeepsSmallftsOrderScalingAndInput) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (const int size : {16, 320, 2560}) {
        SCOPED_TRACE(size);
        void* table = spx_fft_init(size);
        ASSERT_NE(table, nullptr);
        std::vector<float> signal(size);
        std::generate(signal.begin(), signal.end(), [&] { return sample(random); });
        const auto expected = halfComplexDft(signal);
        const double peak = std::abs(*std::max_element(
            expected.begin(), expected.end(),
            [](double a, double b) { return std::abs(a) < std::abs(b); }));

        auto in = signal;
        std::vector<float> spectrum(size);
        spx_fft(table, in.data(), spectrum.data());
        EXPECT_EQ(in, signal);
        for (int i = 0; i < size; ++i) EXPECT_NEAR(spectrum[i], expected[i], 1e-5 * peak) << i;

        auto bins = spectrum;
        std::vector<float> back(size);
        spx_ifft(table, bins.data(), back.data());
        EXPECT_EQ(bins, spectrum);
        for (int i = 0; i < size; ++i) EXPECT_NEAR(back[i], signal[i], 1e-5) << i;
        spx_fft_destroy(table);
    }
}

}  // namespace
