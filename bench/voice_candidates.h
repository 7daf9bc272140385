// Candidate voice processing chains, compared by the transcription bench.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "audio/voice_processor.h"

std::vector<std::string> candidateNames();
// "speexdsp" is the processing the programs use; "webrtc" the chain they used before it; the rest
// are variations of speexdsp's canceller. Null for an unknown name.
std::unique_ptr<vexa::audio::VoiceProcessor> makeCandidate(const std::string& name);

// webrtc-audio-processing's chain: echo cancellation, noise suppression, high-pass, digital gain.
vexa::Result<std::unique_ptr<vexa::audio::VoiceProcessor>> makeWebrtcVoiceProcessor();
