// Candidate voice processing chains, compared by the transcription bench.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/voice_processor.h"

std::vector<std::string> candidateNames();
std::unique_ptr<vexa::platform::VoiceProcessor> makeCandidate(const std::string& name);
