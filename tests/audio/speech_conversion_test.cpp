#include "audio/speech_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vexa::audio {
namespace {

// A buffer whose channel c holds levels[c] + slope × frame, so that which channel, or which mix
// of channels, came through shows in every converted sample.
struct Case {
    std::string name;
    std::vector<float> levels;  // one per channel
    float slope;
    ChannelRule rule;
    float expectedLevel;  // what frame 0 becomes
};

std::vector<float> interleaved(const Case& c, std::size_t frames) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        const float ramp = c.slope * static_cast<float>(i);
        for (const float level : c.levels) samples.push_back(level + ramp);
    }
    return samples;
}

std::string nameOf(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

class SpeechConversionAtTheSpeechRate : public ::testing::TestWithParam<Case> {};
class SpeechConversionFrom48kHz : public ::testing::TestWithParam<Case> {};

// At the speech rate nothing is resampled: every frame comes out, made mono by the rule.
TEST_P(SpeechConversionAtTheSpeechRate, EveryFrameComesOutMadeMonoByTheRule) {
    const auto& c = GetParam();
    constexpr std::size_t frames = 1000;
    const auto samples = interleaved(c, frames);
    auto resampler = makeResampler(speechRate, speechRate);
    ASSERT_NE(resampler, nullptr);
    const AudioBuffer buffer{samples.data(), frames, static_cast<std::uint32_t>(c.levels.size())};

    const auto converted = convertToSpeech(buffer, c.rule, *resampler);

    ASSERT_EQ(converted.size(), frames);
    for (std::size_t i = 0; i < frames; ++i) {
        EXPECT_NEAR(converted[i], c.expectedLevel + c.slope * static_cast<float>(i), 1e-6) << i;
    }
    EXPECT_TRUE(flushSpeech(*resampler).empty());
}

// From 48 kHz a third of the frames comes out, the end of them only once the filter is flushed,
// at the level the rule gives.
TEST_P(SpeechConversionFrom48kHz, AThirdComesOutAtTheLevelTheRuleGives) {
    const auto& c = GetParam();
    constexpr std::size_t frames = 4800;
    const auto samples = interleaved(c, frames);
    auto resampler = makeResampler(48000, speechRate);
    ASSERT_NE(resampler, nullptr);
    const auto channels = static_cast<std::uint32_t>(c.levels.size());

    std::vector<float> output;
    for (std::size_t offset = 0; offset < frames; offset += 480) {
        const AudioBuffer piece{samples.data() + offset * channels, 480, channels};
        const auto converted = convertToSpeech(piece, c.rule, *resampler);
        output.insert(output.end(), converted.begin(), converted.end());
    }
    const auto beforeFlush = output.size();
    const auto rest = flushSpeech(*resampler);
    output.insert(output.end(), rest.begin(), rest.end());

    EXPECT_FALSE(rest.empty());
    EXPECT_NEAR(static_cast<double>(output.size()), frames / 3.0, 2);
    EXPECT_LT(beforeFlush, output.size());
    // Away from the edges, where the filter meets silence, a steady level passes unchanged.
    for (std::size_t i = 100; i + 100 < output.size(); ++i) {
        EXPECT_NEAR(output[i], c.expectedLevel, 1e-3) << i;
    }
}

// A ramp at the speech rate, so that a frame out of place shows too.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeechConversionAtTheSpeechRate,
    ::testing::Values(
        Case{"MonoFirstChannel", {0.25f}, 1e-4f, ChannelRule::firstChannel, 0.25f},
        Case{"MonoDownmix", {0.25f}, 1e-4f, ChannelRule::downmix, 0.25f},
        Case{"StereoFirstChannel", {0.5f, -0.1f}, 1e-4f, ChannelRule::firstChannel, 0.5f},
        Case{"StereoDownmix", {0.5f, -0.1f}, 1e-4f, ChannelRule::downmix, 0.2f},
        Case{"ThreeChannelsDownmix", {0.6f, 0.3f, 0.0f}, 1e-4f, ChannelRule::downmix, 0.3f}),
    nameOf);

// A steady level from 48 kHz, which the filter passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeechConversionFrom48kHz,
    ::testing::Values(
        Case{"Mono", {0.25f}, 0, ChannelRule::firstChannel, 0.25f},
        Case{"StereoFirstChannel", {0.5f, -0.1f}, 0, ChannelRule::firstChannel, 0.5f},
        Case{"StereoDownmix", {0.5f, -0.1f}, 0, ChannelRule::downmix, 0.2f}),
    nameOf);

// A buffer without samples, frames or channels is no sound: nothing comes out and the
// resampler's stream is left as it was.
TEST(SpeechConversionOfNothing, GivesNothingAndLeavesTheResamplerAlone) {
    const std::vector<float> samples(960, 0.5f);
    const AudioBuffer invalid[] = {
        {nullptr, 480, 2},
        {samples.data(), 0, 2},
        {samples.data(), 480, 0},
    };
    for (const auto rule : {ChannelRule::firstChannel, ChannelRule::downmix}) {
        for (const auto& buffer : invalid) {
            auto resampler = makeResampler(48000, speechRate);
            ASSERT_NE(resampler, nullptr);
            EXPECT_TRUE(convertToSpeech(buffer, rule, *resampler).empty());
            EXPECT_EQ(resampler->delay(), 0u);
            EXPECT_TRUE(flushSpeech(*resampler).empty());
        }
    }
}

}  // namespace
}  // namespace vexa::audio
