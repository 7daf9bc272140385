#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "capture/pulse/pulse_client.h"

namespace vexa::capture {

// A connection for questions about the server's devices, used for a few seconds at most.
// PipeWire's PulseAudio server keeps each client's own view of the default devices, and a
// connection has been seen to go on reporting an old default for good while a new connection
// reported the new one: a stale view now lasts no longer than a connection's lifetime. The
// connection's loop runs only while its thread asks (PulseLoop::askingThread): one thread at a
// time.
class RecentConnection {
public:
    static constexpr std::chrono::seconds lifetime{5};

    explicit RecentConnection(std::string applicationName)
        : applicationName_(std::move(applicationName)) {}

    // The connection, made anew once it is too old or lost; the error when the server cannot be
    // reached.
    Result<PulseClient*> get();
    // After a question went unanswered: the connection may be stuck, the next one is new.
    void drop() { client_.reset(); }

private:
    std::string applicationName_;
    std::unique_ptr<PulseClient> client_;
    std::chrono::steady_clock::time_point connectedAt_;
};

}  // namespace vexa::capture
