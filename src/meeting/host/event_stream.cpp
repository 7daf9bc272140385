#include "meeting/host/event_stream.h"

#include <cstdlib>

#include "meeting/host/json.h"

namespace vexa::meeting {
std::string eventLine(const Event& event) {
    std::string line = "{";
    for (std::size_t i = 0; i < event.size(); ++i) {
        if (i > 0) line += ',';
        line += '"';
        line += event[i].key;
        line += "\":";
        line += event[i].value;
    }
    line += "}\n";
    return line;
}

void note(EventSink& events, std::string_view text) {
    events.emit({{"type", json("note")}, {"text", json(text)}});
}

void endAfterEvents(EventSink& events, int status) {
    events.drainUntil(std::chrono::steady_clock::now() + terminalLineGrace);
    std::_Exit(status);
}

void fail(EventSink& events, std::string_view message) {
    events.emit({{"type", json("error")}, {"message", json(message)}});
    endAfterEvents(events, 1);
}

}  // namespace vexa::meeting
