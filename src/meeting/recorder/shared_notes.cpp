#include "meeting/recorder/shared_notes.h"

#include "meeting/host/codes.h"
#include "meeting/host/json.h"

namespace vexa::meeting {
namespace {

const std::string failurePrefix = "No pudo guardar audio: ";

std::string failureNote(const std::string& message) { return json(failurePrefix + message); }

// The tracks' part writers say these of their own folders; the mixed parts' say them of the
// meeting.
bool aboutTheMeeting(const std::string& text) {
    return text == json("Sigue grabando en otra parte") ||
           text == json("La carpeta ya no estaba: la creó de nuevo y sigue grabando en ella");
}

// `text` as JSON: the prefix has nothing to escape, so it follows the opening quote as it is.
bool isFailure(const std::string& text) { return text.starts_with("\"" + failurePrefix); }

}  // namespace

void SharedNotes::stillFailing(const std::vector<std::optional<std::string>>& failures) {
    failuresSaid_.clear();
    for (const auto& failure : failures) {
        if (failure) failuresSaid_.insert(failureNote(*failure));
    }
}

void SharedNotes::releaseTrackRescues() {
    if (!mixRescued_) {
        for (const auto& event : heldRescues_) events_.emit(event);
    }
    heldRescues_.clear();
}

void SharedNotes::pass(const Event& event, bool fromTrack) {
    const bool isNote = event.size() >= 2 && event[0].value == json("note");
    if (!isNote) return events_.emit(event);
    const auto& text = event[1].value;
    if (fromTrack && aboutTheMeeting(text)) return;
    // The rescue of the meeting's folder takes its tracks' along: said once, by the mix.
    if (event.size() >= 3 && event[2].value == json(codes::rescued)) {
        if (fromTrack && mixRescued_) return;
        if (fromTrack) return heldRescues_.push_back(event);
        mixRescued_ = true;
    }
    if (isFailure(text) && !failuresSaid_.insert(text).second) return;
    events_.emit(event);
}

}  // namespace vexa::meeting
