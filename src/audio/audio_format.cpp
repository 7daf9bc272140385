/*
 * Builds the text form of an audio format.
 */
#include "audio/audio_format.h"

namespace vexa::audio {

// The cast cuts the rate's fraction: 47999.9 gives "47999Hz".
std::string AudioFormat::description() const {
    return "float32le " + std::to_string(channels) + "ch " +
           std::to_string(static_cast<long long>(sampleRate)) + "Hz";
}

}  // namespace vexa::audio
