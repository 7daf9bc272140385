#include "audio/resampler.h"

#include <gtest/gtest.h>

#include "support/signal_analysis.h"

namespace vexa::audio {
namespace {

using vexa::testing::fitTone;
using vexa::testing::sine;

// Feeds `input` in odd-sized pieces with spare output room, as the capture path does.
std::vector<float> resampleInPieces(Resampler& resampler, const std::vector<float>& input) {
    const std::size_t pieces[] = {4096, 1, 1365, 997, 4099, 17, 2048};
    std::vector<float> output;
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < input.size(); ++i) {
        const auto frames = std::min(pieces[i % std::size(pieces)], input.size() - offset);
        const auto capacity = static_cast<std::size_t>(
                                  frames * resampler.outputRate() / resampler.inputRate()) + 64;
        std::vector<float> out(capacity);
        const auto produced = resampler.convert(input.data() + offset, frames, out.data(), capacity);
        EXPECT_LE(produced, capacity);
        output.insert(output.end(), out.begin(), out.begin() + produced);
        offset += frames;
    }
    return output;
}

class ResamplerTo16k : public ::testing::TestWithParam<double> {};

TEST_P(ResamplerTo16k, KeepsAToneContinuousAndTheLengthRight) {
    const double rate = GetParam();
    auto resampler = makeResampler(rate, 16000);
    ASSERT_TRUE(resampler);
    const auto input = sine(440, 0.5, rate, static_cast<std::size_t>(rate * 3));
    const auto output = resampleInPieces(*resampler, input);

    const double expected = 3 * 16000.0;
    EXPECT_NEAR(static_cast<double>(output.size() + resampler->delay()), expected, 2);
    EXPECT_LT(resampler->delay(), 64u);  // a couple of milliseconds at most

    // Past the filter's start-up, the output is one clean sine: any seam between pieces would
    // show as residual.
    const auto fit = fitTone(output.data() + 200, output.size() - 400, 440, 16000);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.01);
    EXPECT_GT(fit.toneToResidualDb(), 60);
}

// What the filter holds at the end is recorded sound too: flushed, the output is as long as
// the input, to the sample.
TEST_P(ResamplerTo16k, FlushedGivesTheWholeLength) {
    const double rate = GetParam();
    auto resampler = makeResampler(rate, 16000);
    ASSERT_TRUE(resampler);
    const auto input = sine(440, 0.5, rate, static_cast<std::size_t>(rate * 3));
    auto output = resampleInPieces(*resampler, input);
    std::vector<float> rest(resampler->delay() + 64);
    rest.resize(resampler->flush(rest.data(), rest.size()));
    output.insert(output.end(), rest.begin(), rest.end());

    EXPECT_NEAR(static_cast<double>(output.size()), 3 * 16000.0, 1);
    // The flushed end continues the tone: no seam, no silence where the filter was emptied.
    const auto tail = output.size() - 400;
    EXPECT_NEAR(fitTone(output.data() + tail, 380, 440, 16000).amplitude, 0.5, 0.02);
}

TEST_P(ResamplerTo16k, IsFlatTo7kHzAndKeepsAliasesDown) {
    const double rate = GetParam();
    const auto passband = [&](double frequency) {
        auto resampler = makeResampler(rate, 16000);
        const auto output = resampleInPieces(*resampler, sine(frequency, 0.5, rate, rate));
        return fitTone(output.data() + 200, output.size() - 400, frequency, 16000).amplitude;
    };
    for (const double frequency : {100.0, 1000.0, 4000.0, 7000.0}) {
        EXPECT_NEAR(20 * std::log10(passband(frequency) / 0.5), 0, 1.0) << frequency << " Hz";
    }
    // A tone above the output's Nyquist frequency must not fold back into the band.
    for (const double frequency : {8100.0, 8500.0, 9000.0, 12000.0}) {
        auto resampler = makeResampler(rate, 16000);
        const auto output = resampleInPieces(*resampler, sine(frequency, 0.5, rate, rate));
        const double level = vexa::testing::rms(output.data() + 200, output.size() - 400);
        EXPECT_LT(20 * std::log10(level / (0.5 / std::sqrt(2.0))), -60) << frequency << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, ResamplerTo16k, ::testing::Values(48000.0, 44100.0));

// A microphone already at the target rate: every sample comes out as it went in, in order, also
// when the output has less room than the input, and none is left behind at the end.
TEST(Resampler, AtEqualRatesHandsEverySampleOnUnchanged) {
    auto resampler = makeResampler(16000, 16000);
    ASSERT_TRUE(resampler);
    const auto input = sine(440, 0.5, 16000, 2000);
    std::vector<float> output;
    const std::size_t pieces[] = {320, 17, 1000, 1, 662};
    const std::size_t room[] = {320, 5, 2000, 0, 100};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < std::size(pieces); ++i) {
        std::vector<float> out(room[i]);
        const auto produced =
            resampler->convert(input.data() + offset, pieces[i], out.data(), out.size());
        ASSERT_LE(produced, room[i]);
        output.insert(output.end(), out.begin(), out.begin() + produced);
        offset += pieces[i];
    }
    EXPECT_EQ(output.size() + resampler->delay(), input.size());
    std::vector<float> rest(resampler->delay());
    rest.resize(resampler->flush(rest.data(), rest.size()));
    output.insert(output.end(), rest.begin(), rest.end());
    EXPECT_EQ(output, input);
    EXPECT_EQ(resampler->delay(), 0u);
}

TEST(Resampler, RefusesRatesThatAreNotPositive) {
    EXPECT_EQ(makeResampler(0, 16000), nullptr);
    EXPECT_EQ(makeResampler(48000, -1), nullptr);
    EXPECT_EQ(makeResampler(std::nan(""), 16000), nullptr);
}

}  // namespace
}  // namespace vexa::audio
