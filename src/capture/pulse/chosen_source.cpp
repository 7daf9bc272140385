/*
 * Finds the microphone a user picked by comparing the choice with the sources the server lists. An
 * empty choice asks the server nothing and counts as answered.
 */
#include "capture/pulse/chosen_source.h"

namespace vexa::capture {

bool isChosen(const SourceDetails& source, const std::string& choice) {
    return !choice.empty() && !source.isMonitor &&
           (source.name == choice || source.description == choice);
}

std::optional<SourceDetails> chosenSource(PulseClient& client, const std::string& choice,
                                          bool* answered) {
    if (answered) *answered = true;
    if (choice.empty()) return std::nullopt;
    const auto sources = client.sources();
    if (!sources) {
        if (answered) *answered = false;
        return std::nullopt;
    }
    for (const auto& source : *sources) {
        // Two sources may share a description: the first one listed wins.
        if (isChosen(source, choice)) return source;
    }
    return std::nullopt;
}

}  // namespace vexa::capture
