#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include "meeting/host/event_stream.h"
#include "meeting/host/line_queue.h"

namespace vexa::meeting {

// What may wait for a host that reads standard output slowly or not at all.
//
// A `level` line is about 50 bytes and comes with every capture buffer, 10 to 100 ms apart. 4 KiB
// is a second or more of them: a host pausing for a moment (a garbage collection, a busy event
// loop) misses none, and since a meter only shows the latest value, keeping more would just delay
// the fresh levels after a long stall.
//
// Every other line (notes, `ready`, errors, `stopped`) comes a few times per recording and is well
// under 1 KiB. 1 MiB holds a thousand of them, so none is lost unless a host ignores a long,
// troubled recording, while the memory a stalled host can cost us stays small next to the
// encoder's.
constexpr LineBudget standardOutputBudget{4 * 1024, 1024 * 1024};

// Writes each event as one line to a file descriptor, through a bounded queue and a writer thread
// of its own, the only code that writes to the descriptor. emit() never waits for the reader:
// lines of every emitter come out whole and in the order of their emit() calls, or not at all when
// the reader falls behind by more than the budget (`level` lines first). A reader that went away
// (EPIPE, with SIGPIPE ignored) costs the lines, not the process.
//
// The descriptor stays blocking: it may be a terminal shared with a shell. Lines up to PIPE_BUF
// bytes reach a pipe in one piece even if the process ends in the middle of writing them.
class LineChannel final : public EventSink {
public:
    explicit LineChannel(int fd, LineBudget budget = standardOutputBudget);
    // Discards the lines still waiting and waits for the one being written: the reader must be
    // reading, or gone, for that to end.
    ~LineChannel() override;
    LineChannel(const LineChannel&) = delete;
    LineChannel& operator=(const LineChannel&) = delete;

    // Any thread; waits only for the queue's lock, never for the reader.
    void emit(const Event& event) override;
    // Any thread but the writer's.
    bool drainUntil(std::chrono::steady_clock::time_point deadline) override;

    // Bytes of lines waiting for the reader, of one kind.
    std::size_t queuedBytes(LineQueue::Kind kind) const;

private:
    // Runs on the channel's writer thread; the only code that may block on the reader.
    void writeLines();

    const int fd_;
    mutable std::mutex mutex_;
    std::condition_variable lineWaiting_;  // for the writer: a line, or the channel's end
    std::condition_variable allWritten_;   // for drainUntil: nothing waiting, nothing in flight
    LineQueue queue_;
    bool writing_ = false;
    bool closing_ = false;
    std::thread writer_;  // last: it starts once everything it uses exists
};

// The process's event stream on standard output. Nothing else writes to standard output.
EventSink& standardOutput();

}  // namespace vexa::meeting
