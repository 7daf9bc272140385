/*
 * Builds note and error events, turns an event into one line of JSON, and ends the process once a
 * final error has had time to leave.
 */
#include "meeting/host/event_stream.h"

#include <cstdlib>

#include "meeting/host/json.h"

namespace vexa::meeting {
std::string eventLine(const Event& event) {
    std::string line = "{";
    for (std::size_t i = 0; i < event.size(); ++i) {
        if (i > 0) line += ',';
        line += '"';
        // Keys and values go in as they are, so a value must already be encoded JSON and a key
        // must need no escaping.
        line += event[i].key;
        line += "\":";
        line += event[i].value;
    }
    line += "}\n";
    return line;
}

Event noteEvent(std::string_view code, std::string_view text) {
    return {{"type", json("note")}, {"text", json(text)}, {"code", json(code)}};
}

void note(EventSink& events, std::string_view code, std::string_view text) {
    events.emit(noteEvent(code, text));
}

Event errorEvent(std::string_view code, std::string_view message) {
    return {{"type", json("error")}, {"message", json(message)}, {"code", json(code)}};
}

void endAfterEvents(EventSink& events, int status) {
    // Must come before _Exit, which runs no destructors or exit handlers that could still deliver
    // waiting events.
    events.drainUntil(std::chrono::steady_clock::now() + terminalLineGrace);
    std::_Exit(status);
}

void fail(EventSink& events, std::string_view code, std::string_view message) {
    events.emit(errorEvent(code, message));
    endAfterEvents(events, 1);
}

}  // namespace vexa::meeting
