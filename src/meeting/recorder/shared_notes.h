#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "meeting/host/event_stream.h"

namespace vexa::meeting {

// The notes of the three part writers of a recording that keeps its tracks apart, as the host
// should hear them: a write failure they share (a full disk) is said once, and what concerns
// the meeting as a whole (a new part after an engine stop, the folder made anew) is said by the
// mixed parts alone. Writer queue only, like the writers.
class SharedNotes {
public:
    explicit SharedNotes(EventSink& events)
        : mixed_(*this, false), track_(*this, true), events_(events) {}

    EventSink& mixed() { return mixed_; }
    EventSink& track() { return track_; }
    // With every buffer: the failures the writers still have, which nobody says again while
    // they last.
    void stillFailing(const std::vector<std::optional<std::string>>& failures);
    // A track's rescue is held back until the mix has looked at its own folder: when the whole
    // meeting's folder refuses, the mix's note says it for the three.
    bool trackRescueHeld() const { return !heldRescues_.empty(); }
    void releaseTrackRescues();

private:
    class View final : public EventSink {
    public:
        View(SharedNotes& notes, bool fromTrack) : notes_(notes), fromTrack_(fromTrack) {}
        void emit(const Event& event) override { notes_.pass(event, fromTrack_); }

    private:
        SharedNotes& notes_;
        const bool fromTrack_;
    };

    void pass(const Event& event, bool fromTrack);

    View mixed_, track_;
    EventSink& events_;
    std::set<std::string> failuresSaid_;  // note texts as JSON
    bool mixRescued_ = false;
    std::vector<Event> heldRescues_;
};

}  // namespace vexa::meeting
