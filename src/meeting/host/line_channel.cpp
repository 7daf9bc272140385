#include "meeting/host/line_channel.h"

#include <pthread.h>
#include <unistd.h>

#include "base/write_all.h"
#include "meeting/host/json.h"

namespace vexa::meeting {
namespace {

LineQueue::Kind kindOf(const Event& event) {
    static const std::string level = json("level");
    const bool isLevel = !event.empty() && event[0].key == "type" && event[0].value == level;
    return isLevel ? LineQueue::Kind::droppable : LineQueue::Kind::kept;
}

}  // namespace

LineChannel::LineChannel(int fd, LineBudget budget)
    : fd_(fd), queue_(budget), writer_([this] { writeLines(); }) {
    pthread_setname_np(writer_.native_handle(), "vexa-events");
}

LineChannel::~LineChannel() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    lineWaiting_.notify_one();
    writer_.join();
}

void LineChannel::emit(const Event& event) {
    auto line = eventLine(event);  // built before the lock: it guards the queue alone
    {
        std::lock_guard lock(mutex_);
        if (!queue_.push(std::move(line), kindOf(event))) return;
    }
    lineWaiting_.notify_one();
}

bool LineChannel::drainUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return allWritten_.wait_until(lock, deadline, [this] { return queue_.empty() && !writing_; });
}

std::size_t LineChannel::queuedBytes(LineQueue::Kind kind) const {
    std::lock_guard lock(mutex_);
    return queue_.bytes(kind);
}

void LineChannel::writeLines() {
    std::unique_lock lock(mutex_);
    for (;;) {
        lineWaiting_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        const auto line = queue_.pop();
        writing_ = true;
        lock.unlock();
        // EINTR repeats; any other error, or a write that takes nothing, drops the rest of the
        // line. Blocks as long as the reader leaves the pipe full: that is what this thread is for.
        writeAll(fd_, *line);
        lock.lock();
        writing_ = false;
        if (queue_.empty()) allWritten_.notify_all();
    }
}

EventSink& standardOutput() {
    // Never destroyed: no exit path may wait for a writer that a stalled host keeps blocked.
    static auto* channel = new LineChannel(STDOUT_FILENO);
    return *channel;
}

}  // namespace vexa::meeting
