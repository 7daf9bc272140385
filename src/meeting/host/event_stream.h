#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::meeting {

// One key of an event line and its value, already encoded as JSON (by json(), or plain decimal
// digits for integers). The first field of every event is "type".
struct Field {
    std::string_view key;
    std::string value;
};
using Event = std::vector<Field>;

// {"key":value,...} and a line feed, with no other whitespace.
std::string eventLine(const Event& event);

// How long the last line of a run may take to reach the host before the process ends without
// it: long enough for a host that is merely busy, short enough that a host that stopped reading
// still sees the process end.
constexpr std::chrono::seconds terminalLineGrace{2};

// Where events go. Callable from any thread; never fails and never waits for the reader.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const Event& event) = 0;
    // Waits until every line emitted so far has been handed to the reader, or until `deadline`;
    // answers whether they all were. A sink that hands lines over within emit() has nothing to
    // wait for.
    virtual bool drainUntil(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
};

// {"type":"note","text":...,"code":...}: `code` is one of meeting/host/codes.h, for a host to act
// on.
Event noteEvent(std::string_view code, std::string_view text);
void note(EventSink& events, std::string_view code, std::string_view text);
// {"type":"error","message":...,"code":...}
Event errorEvent(std::string_view code, std::string_view message);

// Gives the lines already emitted, the last one above all, up to terminalLineGrace to reach the
// reader, then ends the process with `status` at once. Every exit after an event goes through
// here, so that a host that stopped reading can delay the end but never prevent it.
[[noreturn]] void endAfterEvents(EventSink& events, int status);

// The error event, then the process ends with status 1 as endAfterEvents does.
[[noreturn]] void fail(EventSink& events, std::string_view code, std::string_view message);

}  // namespace vexa::meeting
