#pragma once

#include <mutex>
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

// Where events go. Callable from any thread; never fails.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const Event& event) = 0;
};

// Writes each event as one line to a file descriptor, with one write loop per line under one
// lock, so lines of concurrent emitters never interleave. No buffering: a line is on its way to
// the reader when emit() returns. A reader that went away costs the line, not the process.
class LineChannel final : public EventSink {
public:
    explicit LineChannel(int fd) : fd_(fd) {}
    void emit(const Event& event) override;

private:
    int fd_;
    std::mutex lock_;
};

// The process's event stream on standard output. Nothing else writes to standard output.
EventSink& standardOutput();

// {"type":"note","text":...}
void note(EventSink& events, std::string_view text);

// {"type":"error","message":...}, then the process ends with status 1 at once.
[[noreturn]] void fail(EventSink& events, std::string_view message);

}  // namespace vexa::meeting
