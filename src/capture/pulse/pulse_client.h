#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace vexa::capture {

// How long we wait for the sound server before calling it unreachable. Every wait on libpulse is
// bounded: a hung server must never hang the recorder.
inline constexpr std::chrono::milliseconds pulseTimeLimit{2000};

PlatformError pulseError(int code);

struct SourceDetails {
    std::string name;
    std::string description;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_sample_spec spec{};
    bool isMonitor = false;  // a sink's monitor is not a microphone
};

struct SinkDetails {
    std::string name;
    std::string description;
    std::string monitorSource;
    pa_sample_spec spec{};
    std::uint32_t index = PA_INVALID_INDEX;
};

struct ServerDefaults {
    std::string sink;
    std::string source;
};

// Whose thread runs a connection's main loop.
enum class PulseLoop {
    // A thread of its own: streams deliver, events and timers come, while nobody waits.
    ownThread,
    // The thread that asks, and only while it waits for an answer: for a connection that only
    // answers questions. It costs no thread, and connecting costs half the CPU (no thread to
    // start, no lock handed between two threads at every step), which counts for connections
    // made anew every few seconds. One thread at a time.
    askingThread,
};

// One connection to the sound server on a main loop of its own. With PulseLoop::ownThread libpulse
// calls back on that loop's thread with the loop locked; every other thread takes the Lock before
// touching the context or its streams. A context that failed can never reconnect: make a new
// client.
class PulseClient {
public:
    // Connects within pulseTimeLimit, never starting a server of its own.
    static Result<std::unique_ptr<PulseClient>> connect(const std::string& applicationName,
                                                        PulseLoop loop = PulseLoop::ownThread);
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    class Lock {
    public:
        explicit Lock(PulseClient& client) : loop_(client.loop_) {
            if (loop_) pa_threaded_mainloop_lock(loop_);
        }
        ~Lock() {
            if (loop_) pa_threaded_mainloop_unlock(loop_);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    // From a libpulse callback: whoever waits in waitUntil looks again.
    void wakeWaiter();
    bool connected() const;  // lock held, or from a libpulse callback
    // PulseLoop::askingThread: takes in what the server sent while nobody asked (such as the end
    // of the connection), without waiting.
    void catchUp();
    // True once the connection failed or ended for good; from any thread, without the lock.
    bool lost() const { return lost_.load(); }
    PlatformError lastError() const;  // lock held

    // Lock held: waits until `done` answers true. False when the context fails or the time limit
    // passes first.
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = pulseTimeLimit);
    // Lock held: waits for an operation to complete, cancelling it past the time limit.
    bool complete(pa_operation* operation, std::chrono::milliseconds limit = pulseTimeLimit);

    // Each takes the lock itself; absent when the server does not answer or has no such device.
    // `answered`, when given, tells the two apart: a server that did not answer within the time
    // limit said nothing about its devices.
    std::optional<ServerDefaults> defaults(bool* answered = nullptr);
    std::optional<SourceDetails> source(const std::string& name, bool* answered = nullptr);
    // Every source, monitors included; absent when the server did not answer in time.
    std::optional<std::vector<SourceDetails>> sources();
    std::optional<SinkDetails> sink(const std::string& name, bool* answered = nullptr);
    // The sinks that another program's stream plays into now (not corked, and not a module's),
    // in the server's order; absent when the server did not answer in time.
    std::optional<std::vector<SinkDetails>> playingSinks();

    // Lock held, from a callback: the same queries without waiting, the answer arriving later on
    // the loop thread (absent if there is none).
    void queryDefaults(std::function<void(std::optional<ServerDefaults>)> answer);
    void querySource(std::uint32_t index, std::function<void(std::optional<SourceDetails>)> answer);
    void querySink(const std::string& name, std::function<void(std::optional<SinkDetails>)> answer);

    // Server, source and sink events, on the loop thread (of a client with a thread of its own,
    // as are the streams and `every`). Set it once, before anything else can call back.
    void subscribe(std::function<void(pa_subscription_event_type_t, std::uint32_t)> onEvent);

    // Lock held: `lost` runs once, on the loop thread, when the connection fails or ends for
    // good (the server died or dropped us); at once, on this thread, if that already happened.
    // Not when we disconnect ourselves.
    void onLost(std::function<void()> lost);

    // Lock held: runs `task` on the loop thread every `period` until the client goes. One such
    // task per client; a second call replaces the first.
    void every(std::chrono::milliseconds period, std::function<void()> task);

private:
    PulseClient() = default;
    static void contextChanged(pa_context*, void* userdata);
    pa_mainloop_api* api() const;

    pa_threaded_mainloop* loop_ = nullptr;  // PulseLoop::ownThread
    pa_mainloop* askersLoop_ = nullptr;     // PulseLoop::askingThread
    pa_context* context_ = nullptr;
    std::atomic<bool> lost_{false};
    std::function<void(pa_subscription_event_type_t, std::uint32_t)> onEvent_;
    std::function<void()> onLost_;
    pa_time_event* timer_ = nullptr;
    pa_usec_t timerPeriod_ = 0;
    std::function<void()> onTimer_;
};

}  // namespace vexa::capture
