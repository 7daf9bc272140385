/*
 * Reduces interleaved channels to one and runs the result through the caller's resampler, whose
 * state links successive buffers; flushSpeech comes last and fetches the tail.
 */
#include "audio/speech_conversion.h"

#include <cstddef>
#include <cstdint>

namespace vexa::audio {
namespace {

// Room beyond the rates' ratio for what the resampler held back from earlier buffers.
constexpr std::size_t outputSlack = 64;

std::vector<float> mono(const AudioBuffer& buffer, ChannelRule rule) {
    std::vector<float> samples(buffer.frames);
    const std::uint32_t channels = buffer.channels;
    for (std::size_t i = 0; i < buffer.frames; ++i) {
        const float* frame = buffer.samples + i * channels;
        if (rule == ChannelRule::firstChannel) {
            samples[i] = frame[0];
            continue;
        }
        float sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) sum += frame[c];
        samples[i] = sum / static_cast<float>(channels);
    }
    return samples;
}

}  // namespace

std::vector<float> convertToSpeech(const AudioBuffer& buffer, ChannelRule rule,
                                   Resampler& resampler) {
    // Returning here leaves the resampler's stream untouched and keeps zero channels away from the
    // division in mono.
    if (buffer.samples == nullptr || buffer.frames == 0 || buffer.channels == 0) return {};
    const auto input = mono(buffer, rule);
    // 480 frames from 48000 to 16000 Hz give 160 + 64 = 224; output beyond that would stay in the
    // resampler for the next call.
    const auto capacity =
        static_cast<std::size_t>(static_cast<double>(buffer.frames) * resampler.outputRate() /
                                 resampler.inputRate()) +
        outputSlack;
    std::vector<float> converted(capacity);
    converted.resize(resampler.convert(input.data(), input.size(), converted.data(), capacity));
    return converted;
}

std::vector<float> flushSpeech(Resampler& resampler) {
    // delay() already counts at the output rate, so no ratio is applied.
    std::vector<float> rest(resampler.delay() + outputSlack);
    rest.resize(resampler.flush(rest.data(), rest.size()));
    return rest;
}

}  // namespace vexa::audio
