#pragma once

#include <vector>

#include "audio/audio_format.h"
#include "audio/resampler.h"

namespace vexa::audio {

// How a captured buffer with several channels becomes one.
enum class ChannelRule {
    firstChannel,  // the microphone: its first channel, as the device delivers it
    downmix,       // the computer's sound: the mean of every channel, so no side is lost
};

// One captured buffer made mono by `rule` and converted by `resampler` (to its output rate),
// continuing the resampler's stream. A buffer without samples, frames or channels gives nothing.
// Answers what the resampler gave out for it, possibly nothing while its filter fills.
std::vector<float> convertToSpeech(const AudioBuffer& buffer, ChannelRule rule,
                                   Resampler& resampler);

// Ends the resampler's stream: the end of the input its filter still holds, played out.
std::vector<float> flushSpeech(Resampler& resampler);

}  // namespace vexa::audio
