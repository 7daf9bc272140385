#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "capture/pulse/pulse_client.h"

namespace vexa::capture {

// Asks the server for its default devices every `period`, on a thread and a RecentConnection of
// its own. A long-lived connection hears of a new default through the server's events, but on
// PipeWire those, and its own answers, have been seen to stay on the old default for good: a
// fresh connection's answer is the one to trust. A server that does not answer is asked once at
// a time, and holds up nobody but this thread.
class DefaultsWatch {
public:
    DefaultsWatch(std::string applicationName, std::chrono::milliseconds period);
    // Tells the thread to end, without waiting for it: it may be waiting for a server that does
    // not answer, and whoever lets the watch go must not.
    ~DefaultsWatch();
    DefaultsWatch(const DefaultsWatch&) = delete;
    DefaultsWatch& operator=(const DefaultsWatch&) = delete;

    struct Answer {
        ServerDefaults defaults;
        // When the question was asked. An answer taken after a change was heard of elsewhere
        // may have been asked before it: then it is older news than the change.
        std::chrono::steady_clock::time_point askedAt;
    };

    // The newest answer not taken yet; from any thread.
    std::optional<Answer> take();

private:
    struct State;
    static void askEvery(const std::shared_ptr<State>& state, std::string applicationName,
                         std::chrono::milliseconds period);

    std::shared_ptr<State> state_;  // shared with the thread, which outlives the watch at times
};

}  // namespace vexa::capture
