#pragma once

#include <optional>
#include <string>

#include "capture/pulse/pulse_client.h"

namespace vexa::capture {

// Whether `source` is the microphone a user chose as `choice`: its server name or the
// description a volume control shows. A monitor of an output never is.
bool isChosen(const SourceDetails& source, const std::string& choice);

// The chosen microphone when the server has it; `answered` false when it did not answer in time.
std::optional<SourceDetails> chosenSource(PulseClient& client, const std::string& choice,
                                          bool* answered = nullptr);

}  // namespace vexa::capture
