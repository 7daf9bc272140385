#include "meeting/event_stream.h"

#include <unistd.h>

#include <cstdlib>

#include "meeting/json.h"
#include "platform/write_all.h"

namespace vexa::meeting {
std::string eventLine(const Event& event) {
    std::string line = "{";
    for (std::size_t i = 0; i < event.size(); ++i) {
        if (i > 0) line += ',';
        line += '"';
        line += event[i].key;
        line += "\":";
        // Appended as it stands, so a string must come through json() first, which adds its
        // quotes.
        line += event[i].value;
    }
    line += "}\n";
    return line;
}

void LineChannel::emit(const Event& event) {
    const auto line = eventLine(event);  // built before the lock: it guards the write alone
    std::lock_guard guard(lock_);
    // EINTR repeats; any other error, or a write that takes nothing, drops the rest of the line.
    platform::writeAll(fd_, line);
}

EventSink& standardOutput() {
    static LineChannel channel(STDOUT_FILENO);
    return channel;
}

void note(EventSink& events, std::string_view text) {
    events.emit({{"type", json("note")}, {"text", json(text)}});
}

void fail(EventSink& events, std::string_view message) {
    events.emit({{"type", json("error")}, {"message", json(message)}});
    std::_Exit(1);
}

}  // namespace vexa::meeting
