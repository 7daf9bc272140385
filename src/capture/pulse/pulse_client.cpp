/*
 * Turns libpulse's asynchronous requests into two kinds of question. The waiting kind takes the
 * lock, lets a callback fill a result on its own stack, and hands the operation to complete(),
 * which sits in waitUntil() until a callback wakes it, the connection ends or the time is up. The
 * query functions neither lock nor wait: they suit code on the loop thread, or a caller holding
 * the lock, and give their answer from a callback later. The loop runs on a thread of its own or
 * is turned by whoever waits, and api(), wakeWaiter() and waitUntil() hide the difference.
 */
#include "capture/pulse/pulse_client.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace vexa::capture {
namespace {

using Clock = std::chrono::steady_clock;

// Wakes the waiting thread at the time limit, so a silent server cannot keep it waiting.
class WakeUpAt {
public:
    WakeUpAt(PulseClient& client, pa_mainloop_api* api, Clock::time_point deadline)
        : client_(client), api_(api) {
        // The deadline is on our clock and the timer on libpulse's, so only the time left is
        // carried over. A deadline already 5 ms past gives 0, a timer due at once.
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        event_ = pa_context_rttime_new(client.context(),
                                       pa_rtclock_now() + std::max<long>(0, left.count()),
                                       &WakeUpAt::fire, this);
    }
    ~WakeUpAt() {
        if (event_) api_->time_free(event_);
    }

private:
    // Only wakes: waitUntil() looks at the clock itself and decides whether the time is up.
    static void fire(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<WakeUpAt*>(self)->client_.wakeWaiter();
    }
    PulseClient& client_;
    pa_mainloop_api* api_;
    pa_time_event* event_ = nullptr;
};

// A missing description becomes empty, which the device list then shows as no name. A source that
// is no monitor has PA_INVALID_INDEX for its sink.
SourceDetails sourceDetails(const pa_source_info* info) {
    return {info->name, info->description ? info->description : "", info->index,
            info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX};
}

}  // namespace

PlatformError pulseError(int code) {
    return PlatformError{pa_strerror(code), code, ErrorSource::pulse};
}

// Each early return destroys the half-made client, so the destructor has to cope with a missing
// context or loop.
Result<std::unique_ptr<PulseClient>> PulseClient::connect(const std::string& applicationName,
                                                          PulseLoop loop) {
    std::unique_ptr<PulseClient> client(new PulseClient());
    if (loop == PulseLoop::ownThread) {
        client->loop_ = pa_threaded_mainloop_new();
    } else {
        client->askersLoop_ = pa_mainloop_new();
    }
    if (!client->loop_ && !client->askersLoop_) {
        return tl::unexpected(pulseError(PA_ERR_INTERNAL));
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, applicationName.c_str());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, ("org.vexa." + applicationName).c_str());
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
    // The context keeps its own copy of the properties, so ours are freed whether or not it could
    // be made.
    client->context_ =
        pa_context_new_with_proplist(client->api(), applicationName.c_str(), properties);
    pa_proplist_free(properties);
    if (!client->context_) return tl::unexpected(pulseError(PA_ERR_INTERNAL));
    // Set before the connection begins, so that no change of state goes by unheard.
    pa_context_set_state_callback(client->context_, &PulseClient::contextChanged, client.get());
    if (client->loop_ && pa_threaded_mainloop_start(client->loop_) < 0) {
        return tl::unexpected(pulseError(PA_ERR_INTERNAL));
    }
    // Declared after `client`, so on an early return it is released first: the destructor stops
    // the loop thread, which must not be done with the lock held.
    Lock lock(*client);
    // No server name means libpulse's usual choice. Without autospawn, a server that is not
    // running is an error and is not started by us.
    if (pa_context_connect(client->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return tl::unexpected(client->lastError());
    }
    // Ends on failure as well as on success, so false here stands for a wait that ran out and true
    // still needs the check of connected().
    const bool ready = client->waitUntil([&] {
        const auto state = pa_context_get_state(client->context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready || !client->connected()) {
        auto error = ready ? client->lastError() : pulseError(PA_ERR_TIMEOUT);
        // A context that failed without noting a reason would otherwise give an error whose code
        // says OK. The code matters to callers: the device list takes a timeout as unknown devices
        // and other codes as none.
        if (error.code == PA_OK) error = pulseError(PA_ERR_CONNECTIONREFUSED);
        return tl::unexpected(error);
    }
    return client;
}

PulseClient::~PulseClient() {
    if (context_) {
        {
            // The callbacks go before the disconnect, which itself changes the state to
            // terminated: contextChanged() would otherwise report a loss to an owner that is just
            // letting go. The timer is freed while the loop it belongs to still exists.
            Lock lock(*this);
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            if (timer_) api()->time_free(timer_);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    if (loop_) {
        pa_threaded_mainloop_stop(loop_);  // without the lock, as libpulse requires
        pa_threaded_mainloop_free(loop_);
    }
    if (askersLoop_) pa_mainloop_free(askersLoop_);
}

// Exactly one of the two loops exists once connect() has got past its first check.
pa_mainloop_api* PulseClient::api() const {
    return loop_ ? pa_threaded_mainloop_get_api(loop_) : pa_mainloop_get_api(askersLoop_);
}

// A loop run by the asking thread returns to it after every dispatch anyway.
void PulseClient::wakeWaiter() {
    // The 0 means that the loop does not wait for the woken thread to take note. A wake-up
    // promises nothing: the waiter asks its condition again.
    if (loop_) pa_threaded_mainloop_signal(loop_, 0);
}

// Also notes a connection gone for good, so that its owners can learn it without the lock.
void PulseClient::contextChanged(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseClient*>(userdata);
    const auto state = pa_context_get_state(context);
    const bool gone = state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
    // FAILED and TERMINATED may both come, and the exchange lets only the first report. The loss
    // is noted even with no handler set, for onLost() to pass on.
    if (gone && !self->lost_.exchange(true) && self->onLost_) self->onLost_();
    self->wakeWaiter();
}

// If the connection is already lost, the handler is called right here on the caller's thread, so
// whatever it uses must be ready before it is registered.
void PulseClient::onLost(std::function<void()> lost) {
    onLost_ = std::move(lost);
    if (lost_ && onLost_) onLost_();
}

// One timer per client: a second call replaces the task and the period and restarts the timer that
// is there.
void PulseClient::every(std::chrono::milliseconds period, std::function<void()> task) {
    onTimer_ = std::move(task);
    timerPeriod_ = static_cast<pa_usec_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(period).count());
    if (timer_) return pa_context_rttime_restart(context_, timer_, pa_rtclock_now() + timerPeriod_);
    timer_ = pa_context_rttime_new(
        context_, pa_rtclock_now() + timerPeriod_,
        [](pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
            auto* self = static_cast<PulseClient*>(userdata);
            // The timer fires once unless set again. The next time counts from now, not from when
            // this one was due: with a period of 1000 ms, a firing 20 ms late puts the next at
            // 2020 ms, and missed turns do not pile up.
            pa_context_rttime_restart(self->context_, event, pa_rtclock_now() + self->timerPeriod_);
            if (self->onTimer_) self->onTimer_();
        },
        this);
}

// A hang-up takes a few dispatches to end the context: the socket's, then what it defers.
void PulseClient::catchUp() {
    // A loop with its own thread dispatches by itself; one run by the asker stands still between
    // questions.
    if (!askersLoop_) return;
    // The 0 keeps each round from blocking. It stops at the first round with nothing to do, and
    // after eight at the latest, so a talkative server cannot hold the caller.
    for (int round = 0; round < 8 && pa_mainloop_iterate(askersLoop_, 0, nullptr) > 0; ++round) {
    }
}

// Reads the context, so it needs the lock when the loop has its own thread.
bool PulseClient::connected() const { return pa_context_get_state(context_) == PA_CONTEXT_READY; }

PlatformError PulseClient::lastError() const { return pulseError(pa_context_errno(context_)); }

// Call it with the lock held and not on the loop thread, which would be waiting for itself. The
// condition comes first in each round, so one that is already met succeeds even with no time left.
// With a limit of 300 ms, a wake-up at 120 ms that changes nothing leads to another wait; the
// timer at 300 ms leads to a last look at the condition, then false.
bool PulseClient::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    WakeUpAt wake(*this, api(), deadline);
    while (!done()) {
        const auto state = pa_context_get_state(context_);
        const bool settingUp = state == PA_CONTEXT_CONNECTING ||
                               state == PA_CONTEXT_AUTHORIZING ||
                               state == PA_CONTEXT_SETTING_NAME;
        // A failed or ended context will answer nothing more, so the wait ends now and not at the
        // limit.
        if (!settingUp && state != PA_CONTEXT_READY) return false;
        if (Clock::now() >= deadline) return false;
        if (loop_) {
            // Lets go of the lock while it sleeps, which is what allows the loop thread to run the
            // callbacks being waited for.
            pa_threaded_mainloop_wait(loop_);
        } else if (pa_mainloop_iterate(askersLoop_, 1, nullptr) < 0) {
            return false;
        }
    }
    return true;
}

// Takes over the operation and releases it on each path. Null, a request libpulse would not make,
// counts as unanswered. True means that the operation ended, not that it found anything: an
// unknown name ends too, with the result left empty.
bool PulseClient::complete(pa_operation* operation, std::chrono::milliseconds limit) {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* self) { static_cast<PulseClient*>(self)->wakeWaiter(); },
        this);
    const bool done =
        waitUntil([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, limit);
    // The callback writes to a variable on the asker's stack: without the cancel, a late answer
    // would write there after the asker had returned.
    if (!done) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    pa_operation_unref(operation);
    return done;
}

std::optional<ServerDefaults> PulseClient::defaults(bool* answered) {
    Lock lock(*this);
    std::optional<ServerDefaults> result;
    auto* operation = pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* out) {
            if (!info) return;
            static_cast<std::optional<ServerDefaults>*>(out)->emplace(ServerDefaults{
                // A null name becomes empty, and source() and sink() answer an empty name without
                // asking.
                info->default_sink_name ? info->default_sink_name : "",
                info->default_source_name ? info->default_source_name : ""});
        },
        &result);
    const bool done = complete(operation);
    if (answered) *answered = done;
    if (!done) return std::nullopt;
    return result;
}

std::optional<SourceDetails> PulseClient::source(const std::string& name, bool* answered) {
    // An empty name needs no question, so it counts as answered: the caller can tell "no such
    // device" from "no reply".
    if (answered) *answered = true;
    if (name.empty()) return std::nullopt;
    Lock lock(*this);
    std::optional<SourceDetails> result;
    auto* operation = pa_context_get_source_info_by_name(
        context_, name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* out) {
            // `eol` is 0 for an entry, positive at the end of the list and negative on an error;
            // the closing call carries no entry and must leave the result alone.
            if (eol == 0 && info) *static_cast<std::optional<SourceDetails>*>(out) = sourceDetails(info);
        },
        &result);
    const bool done = complete(operation);
    if (answered) *answered = done;
    if (!done) return std::nullopt;
    return result;
}

std::optional<std::vector<SourceDetails>> PulseClient::sources() {
    Lock lock(*this);
    std::vector<SourceDetails> result;
    auto* operation = pa_context_get_source_info_list(
        context_,
        [](pa_context*, const pa_source_info* info, int eol, void* out) {
            if (eol == 0 && info) {
                static_cast<std::vector<SourceDetails>*>(out)->push_back(sourceDetails(info));
            }
        },
        &result);
    // Entries that came before the time ran out are dropped, so a partial list is not taken for
    // the whole.
    if (!complete(operation)) return std::nullopt;
    return result;
}

namespace {

// A sink without a monitor gets an empty monitor name: the tap refuses such a sink, and the engine
// records without an echo reference.
SinkDetails sinkDetails(const pa_sink_info* info) {
    return SinkDetails{info->name, info->description ? info->description : "",
                       info->monitor_source_name ? info->monitor_source_name : "",
                       info->sample_spec, info->index};
}

// Whether a stream is another program playing. This process never records its own sound. A
// stream that no client made (a loopback's, an echo canceller's, a combined output's: a module's
// on PulseAudio) or one of PipeWire's filters (a virtual node, or one of a linked group: a
// loopback, filter chain or echo canceller configured in PipeWire itself, which pipewire-pulse
// shows with a client) only carries on sound that plays elsewhere already: counted, it would be
// recorded twice. (A client's stream has an owner module too on PulseAudio: its protocol's.)
bool aProgramPlays(const pa_sink_input_info& info) {
    // A corked stream is paused, so nothing of it is heard.
    if (info.corked || info.sink == PA_INVALID_INDEX || info.client == PA_INVALID_INDEX) {
        return false;
    }
    const char* virtualNode = pa_proplist_gets(info.proplist, "node.virtual");
    if (virtualNode && std::string_view(virtualNode) == "true") return false;
    if (pa_proplist_contains(info.proplist, "node.link-group") == 1) return false;
    const char* pid = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
    // The property is text, so our id is compared as text: process 4242 skips streams marked
    // "4242". A stream that gives no id counts as another program's.
    return !pid || std::to_string(getpid()) != pid;
}

}  // namespace

std::optional<SinkDetails> PulseClient::sink(const std::string& name, bool* answered) {
    if (answered) *answered = true;
    if (name.empty()) return std::nullopt;
    Lock lock(*this);
    std::optional<SinkDetails> result;
    auto* operation = pa_context_get_sink_info_by_name(
        context_, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* out) {
            if (eol != 0 || !info) return;
            *static_cast<std::optional<SinkDetails>*>(out) = sinkDetails(info);
        },
        &result);
    const bool done = complete(operation);
    if (answered) *answered = done;
    if (!done) return std::nullopt;
    return result;
}

// Asks for the streams first, then for the sinks, since a stream names its sink by index alone.
// Each question has its own time limit, and either one unanswered leaves the whole unknown; an
// empty list means that nobody plays.
std::optional<std::vector<SinkDetails>> PulseClient::playingSinks() {
    Lock lock(*this);
    std::vector<std::uint32_t> played;
    auto* inputs = pa_context_get_sink_input_info_list(
        context_,
        [](pa_context*, const pa_sink_input_info* info, int eol, void* out) {
            if (eol != 0 || !info || !aProgramPlays(*info)) return;
            static_cast<std::vector<std::uint32_t>*>(out)->push_back(info->sink);
        },
        &played);
    if (!complete(inputs)) return std::nullopt;
    std::vector<SinkDetails> sinks;
    if (played.empty()) return sinks;
    auto* list = pa_context_get_sink_info_list(
        context_,
        [](pa_context*, const pa_sink_info* info, int eol, void* out) {
            if (eol != 0 || !info) return;
            static_cast<std::vector<SinkDetails>*>(out)->push_back(sinkDetails(info));
        },
        &sinks);
    if (!complete(list)) return std::nullopt;
    // Streams on sinks 3, 3 and 5, with sinks 1, 3 and 5 listed, leave 3 and 5, once each and in
    // the server's order. A sink that went away between the two questions is simply not there.
    std::erase_if(sinks, [&](const SinkDetails& sink) {
        return std::find(played.begin(), played.end(), sink.index) == played.end();
    });
    return sinks;
}

// The answer of an operation nobody waits for. It is freed when the operation ends, also when
// the connection fails and the operation is cancelled without ever answering.
template <typename Details>
struct PendingAnswer {
    std::function<void(std::optional<Details>)> answer;
    bool answered = false;

    // A lookup calls back twice, with the entry and then with the end of the list: the first call
    // gives the details, and the empty second must not reach the asker as "not found".
    void give(std::optional<Details> details) {
        if (answered) return;
        answered = true;
        answer(std::move(details));
    }

    // Must follow the request under the same hold of the lock, or on the loop thread, so that the
    // operation cannot end before its state callback is set.
    static void track(pa_operation* operation, PendingAnswer* pending) {
        if (!operation) {
            // No request was made, so no callback will come to free this; the asker is not called.
            delete pending;
            return;
        }
        pa_operation_set_state_callback(
            operation,
            [](pa_operation* done, void* userdata) {
                if (pa_operation_get_state(done) == PA_OPERATION_RUNNING) return;
                // The operation is over, so its info callback will not use `pending` again. The
                // reference given up next is the one the request returned to us.
                delete static_cast<PendingAnswer*>(userdata);
                pa_operation_unref(done);
            },
            pending);
    }
};

// Returns at once; the answer runs during a later dispatch, so what it captures must last until
// then or until the client is gone.
void PulseClient::queryDefaults(std::function<void(std::optional<ServerDefaults>)> answer) {
    using Pending = PendingAnswer<ServerDefaults>;
    auto* pending = new Pending{std::move(answer)};
    Pending::track(pa_context_get_server_info(
                       context_,
                       [](pa_context*, const pa_server_info* info, void* userdata) {
                           auto* pending = static_cast<Pending*>(userdata);
                           if (!info) return pending->give(std::nullopt);
                           pending->give(ServerDefaults{
                               info->default_sink_name ? info->default_sink_name : "",
                               info->default_source_name ? info->default_source_name : ""});
                       },
                       pending),
                   pending);
}

// By index, as that is how events name a source. One that has gone in the meantime gives an empty
// answer.
void PulseClient::querySource(std::uint32_t index,
                              std::function<void(std::optional<SourceDetails>)> answer) {
    using Pending = PendingAnswer<SourceDetails>;
    auto* pending = new Pending{std::move(answer)};
    Pending::track(pa_context_get_source_info_by_index(
                       context_, index,
                       [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                           auto* pending = static_cast<Pending*>(userdata);
                           if (eol == 0 && info) return pending->give(sourceDetails(info));
                           pending->give(std::nullopt);
                       },
                       pending),
                   pending);
}

// By name, so a sink loaded again under the same name is found although its index is new.
void PulseClient::querySink(const std::string& name,
                            std::function<void(std::optional<SinkDetails>)> answer) {
    using Pending = PendingAnswer<SinkDetails>;
    auto* pending = new Pending{std::move(answer)};
    Pending::track(pa_context_get_sink_info_by_name(
                       context_, name.c_str(),
                       [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                           auto* pending = static_cast<Pending*>(userdata);
                           if (eol == 0 && info) return pending->give(sinkDetails(info));
                           pending->give(std::nullopt);
                       },
                       pending),
                   pending);
}

void PulseClient::subscribe(
    std::function<void(pa_subscription_event_type_t, std::uint32_t)> onEvent) {
    // There is one handler for each client: a second call replaces the first one's.
    onEvent_ = std::move(onEvent);
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
            auto& handler = static_cast<PulseClient*>(self)->onEvent_;
            if (handler) handler(type, index);
        },
        this);
    // Streams that start or stop are not among these events; playingSinks() has to ask for them.
    const auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK);
    if (auto* operation = pa_context_subscribe(context_, mask, nullptr, nullptr)) {
        // Gives up our reference only: the request goes on, and nobody waits for its outcome.
        pa_operation_unref(operation);
    }
}

}  // namespace vexa::capture
