/*
 * Keeps a live picture of the PipeWire graph, fed by the daemon's events on a thread loop.
 * Connecting builds the loop, context, core and registry in that order, then waits for three round
 * trips that fill graph_. Registry events add and remove nodes and links, and bind() subscribes to
 * the metadata and the audio nodes, whose own events supply defaults, running state and formats.
 * Handlers report through changed(), while onDone and onError wake a thread blocked in
 * waitUntil(). The loop lock guards this state; lost_ is atomic and can be read without it.
 */
#include "capture/pipewire/pipewire_connection.h"

#include <pipewire/extensions/metadata.h>
#include <spa/param/audio/format.h>
#include <spa/pod/iter.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace vexa::capture {

// A proxy we bound for more than the registry says, with the listener of its events.
struct PipeWireConnection::Bound {
    // Node listeners receive the Bound as their data, so this is their way back to the graph.
    PipeWireConnection* connection = nullptr;
    std::uint32_t id = 0;
    pw_proxy* proxy = nullptr;
    bool isMetadata = false;
    spa_hook listener{};
    // Set at the first info event, so that later ones, such as a change of state, do not ask for
    // the format again.
    bool formatAsked = false;
    std::uint32_t version = 0;
};

namespace {

// How late a change of the defaults that the daemon did not pass on is seen at most.
constexpr std::chrono::seconds rereadDefaultsEvery{2};

const char* property(const spa_dict* props, const char* key) {
    return props ? spa_dict_lookup(props, key) : nullptr;
}

// A std::string must not be built from a null pointer, so a missing property becomes an empty
// string.
std::string text(const char* value) { return value ? value : ""; }

// Only the exact word counts: "1" or a missing value is false.
bool isTrue(const char* value) { return value && std::string_view(value) == "true"; }

// An integer of a format, or the default of a choice of them; 0 when it has none.
std::uint32_t formatNumber(const spa_pod* format, std::uint32_t key) {
    const spa_pod_prop* prop = spa_pod_find_prop(format, nullptr, key);
    if (!prop) return 0;
    std::uint32_t count = 0;
    std::uint32_t choice = 0;
    // For a choice this points at its first value, which is the default: a rate offered as default
    // 48000, from 44100 to 192000, gives 48000. A plain integer comes back as a single value.
    const spa_pod* value = spa_pod_get_values(&prop->value, &count, &choice);
    std::int32_t number = 0;
    if (count == 0 || spa_pod_get_int(value, &number) < 0 || number < 0) return 0;
    return static_cast<std::uint32_t>(number);
}

}  // namespace

PlatformError pipeWireError(int errnoCode) {
    return PlatformError{std::strerror(errnoCode), errnoCode, ErrorSource::pipeWire};
}

PipeWireConnection::Lock::Lock(PipeWireConnection& connection) : connection_(connection) {
    connection_.library_.pw_thread_loop_lock(connection_.loop_);
}

PipeWireConnection::Lock::~Lock() { connection_.library_.pw_thread_loop_unlock(connection_.loop_); }

PipeWireConnection::PipeWireConnection(const PipeWireLibrary& library, std::string applicationName)
    : library_(library), applicationName_(std::move(applicationName)) {}

Result<std::unique_ptr<PipeWireConnection>> PipeWireConnection::connect(
    const std::string& applicationName, std::chrono::milliseconds limit) {
    const auto* library = pipeWireLibrary();
    // A missing library gives the same error as a server that refuses, so callers handle both in
    // one way.
    if (!library) return tl::unexpected(pipeWireError(ECONNREFUSED));
    std::unique_ptr<PipeWireConnection> connection(
        new PipeWireConnection(*library, applicationName));
    auto& c = *connection;
    c.loop_ = library->pw_thread_loop_new("vexa-pipewire", nullptr);
    if (!c.loop_) return tl::unexpected(pipeWireError(ENOMEM));
    // The client's configuration is the default one; no realtime module asks for priorities
    // of a desktop service.
    auto* props = library->pw_properties_new(PW_KEY_APP_NAME, applicationName.c_str(),
                                             PW_KEY_CONFIG_NAME, "client.conf", nullptr);
    c.context_ = library->pw_context_new(library->pw_thread_loop_get_loop(c.loop_), props, 0);
    if (!c.context_) return tl::unexpected(pipeWireError(ENOMEM));
    if (library->pw_thread_loop_start(c.loop_) < 0) return tl::unexpected(pipeWireError(EAGAIN));
    // Declared after `connection`, so on an early return the lock is released before the
    // destructor runs, which takes it again and then stops the loop.
    Lock lock(c);
    c.core_ = library->pw_context_connect(c.context_, nullptr, 0);
    if (!c.core_) return tl::unexpected(pipeWireError(ECONNREFUSED));
    // Static because the listener keeps a pointer to this table, not a copy.
    static const pw_core_events coreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = &onDone;
        events.error = &onError;
        return events;
    }();
    pw_core_add_listener(c.core_, &c.coreListener_, &coreEvents, &c);
    c.registry_ = pw_core_get_registry(c.core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents{.version = PW_VERSION_REGISTRY_EVENTS,
                                                   .global = &onGlobal,
                                                   .global_remove = &onGlobalRemoved};
    pw_registry_add_listener(c.registry_, &c.registryListener_, &registryEvents, &c);
    // The first answer lists the globals, the second what the bound ones told of themselves,
    // the third the devices' formats they were then asked for; all within the one limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // What remains of the one limit: if the first round trip takes 300 ms of 2000, the next may
    // use 1700. It can fall below zero, which waitUntil() treats as zero.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    // Each round trip must end before the next begins, because the handlers send the next requests
    // while it runs: onGlobal binds during the first, and onNodeInfo asks for formats during the
    // second.
    if (!c.sync(left()) || !c.sync(left()) || !c.sync(left())) {
        return tl::unexpected(pipeWireError(c.lost() ? ECONNREFUSED : ETIMEDOUT));
    }
    // Without the timer the connection still works, relying on metadata events alone, so a failure
    // here is not an error.
    c.rereadTimer_ = pw_loop_add_timer(c.loop(), &onRereadDefaults, &c);
    if (c.rereadTimer_) {
        timespec every{rereadDefaultsEvery.count(), 0};
        pw_loop_update_timer(c.loop(), c.rereadTimer_, &every, &every, false);
    }
    return connection;
}

PipeWireConnection::~PipeWireConnection() {
    // The loop is the first thing connect() makes, so without it there is nothing to release.
    if (!loop_) return;
    {
        // Its owner is going: until the loop stops, nothing may call back into it.
        Lock lock(*this);
        changed_ = nullptr;
        onLost_ = nullptr;
    }
    // Stopping joins the loop's thread, so the lock must not be held here. Afterwards no handler
    // can run, and the rest needs no lock.
    library_.pw_thread_loop_stop(loop_);
    if (rereadTimer_) pw_loop_destroy_source(loop(), rereadTimer_);
    // Teardown runs against the order of creation: proxies before the core they belong to, then
    // the context, then the loop. Each hook is removed before the object it listens to is
    // destroyed.
    for (auto& bound : bound_) {
        spa_hook_remove(&bound.listener);
        library_.pw_proxy_destroy(bound.proxy);
    }
    bound_.clear();
    if (registry_) {
        spa_hook_remove(&registryListener_);
        library_.pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (core_) {
        spa_hook_remove(&coreListener_);
        library_.pw_core_disconnect(core_);
    }
    if (context_) library_.pw_context_destroy(context_);
    library_.pw_thread_loop_destroy(loop_);
}

// The request is queued behind those already sent and the server answers in order, so its reply
// shows that the earlier ones were handled. With lastDone_ at 4 and a request numbered 5, the wait
// ends when onDone stores 5.
bool PipeWireConnection::sync(std::chrono::milliseconds limit) {
    if (lost()) return false;
    const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
    // Sequence numbers grow; a later one answered means this one was.
    return waitUntil([&] { return lastDone_ >= seq; }, [] { return false; }, limit);
}

bool PipeWireConnection::waitUntil(const std::function<bool()>& done,
                                   const std::function<bool()>& failed,
                                   std::chrono::milliseconds limit) {
    // The deadline is fixed once as an absolute time, so wake-ups that leave the condition unmet
    // do not extend the wait.
    timespec deadline{};
    library_.pw_thread_loop_get_time(
        loop_, &deadline,
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(limit, {})).count());
    while (!lost() && !failed() && !done()) {
        // The wait gives up the loop lock while it sleeps, which lets the handlers run and change
        // what `done` reads.
        if (library_.pw_thread_loop_timed_wait_full(loop_, &deadline) == -ETIMEDOUT) break;
    }
    // Checked again after a timeout, so a condition that came true at the last moment still
    // counts.
    return !lost() && !failed() && done();
}

// The caller holds the lock and onError runs with the loop locked, so a loss cannot slip in
// between the check and the store.
void PipeWireConnection::onLost(std::function<void()> lost) {
    if (this->lost()) {
        if (lost) lost();
        return;
    }
    onLost_ = std::move(lost);
}

void PipeWireConnection::onDone(void* self, std::uint32_t id, int seq) {
    auto& c = *static_cast<PipeWireConnection*>(self);
    if (id != PW_ID_CORE) return;
    c.lastDone_ = seq;
    c.wakeWaiter();
}

void PipeWireConnection::onError(void* self, std::uint32_t id, int, int res, const char*) {
    // The exchange lets only the first broken pipe through, so the handler runs once. It also sets
    // lost_ before the waiter wakes, and the waiter's loop then ends.
    auto& c = *static_cast<PipeWireConnection*>(self);
    // Errors of single objects are their owners' business; the core's broken pipe is the end.
    if (id != PW_ID_CORE || res != -EPIPE || c.lost_.exchange(true)) return;
    c.wakeWaiter();
    if (auto lost = std::move(c.onLost_)) lost();
}

void PipeWireConnection::onGlobal(void* self, std::uint32_t id, std::uint32_t, const char* type,
                                  std::uint32_t version, const spa_dict* props) {
    auto& c = *static_cast<PipeWireConnection*>(self);
    const std::string_view kind(type);
    if (kind == PW_TYPE_INTERFACE_Node) {
        GraphNode node{id,
                       text(property(props, PW_KEY_NODE_NAME)),
                       text(property(props, PW_KEY_NODE_DESCRIPTION)),
                       text(property(props, PW_KEY_MEDIA_CLASS))};
        // Stored before binding, because onNodeInfo and onNodeParam look the node up here and
        // ignore events for an id they do not find.
        c.graph_.nodes[id] = node;
        if (node.isPlayback() || node.isMicrophone() || node.isOutput()) {
            c.bind(id, type, version);
        }
    } else if (kind == PW_TYPE_INTERFACE_Link) {
        // The ids arrive as decimal text, such as "57". A link that lacks either end is left out
        // of the view.
        const char* from = property(props, PW_KEY_LINK_OUTPUT_NODE);
        const char* to = property(props, PW_KEY_LINK_INPUT_NODE);
        if (!from || !to) return;
        c.graph_.links[id] = {static_cast<std::uint32_t>(std::strtoul(from, nullptr, 10)),
                              static_cast<std::uint32_t>(std::strtoul(to, nullptr, 10))};
    } else if (kind == PW_TYPE_INTERFACE_Metadata) {
        if (text(property(props, PW_KEY_METADATA_NAME)) != "default") return;
        c.bind(id, type, version);
        // This says that defaults are published, not that one is set: the names arrive later
        // through onMetadata.
        c.graph_.defaultsKnown = true;
    } else {
        return;
    }
    c.changed();
}

void PipeWireConnection::onGlobalRemoved(void* self, std::uint32_t id) {
    auto& c = *static_cast<PipeWireConnection*>(self);
    // The event does not say what kind of object went, so the id is erased from both maps; erasing
    // an absent one does nothing.
    c.graph_.nodes.erase(id);
    c.graph_.links.erase(id);
    for (auto bound = c.bound_.begin(); bound != c.bound_.end(); ++bound) {
        if (bound->id != id) continue;
        if (bound->isMetadata) {
            // The session manager went: nobody says which devices are the defaults.
            c.graph_.defaultsKnown = false;
            c.graph_.defaultSink.reset();
            c.graph_.defaultSource.reset();
        }
        spa_hook_remove(&bound->listener);
        c.library_.pw_proxy_destroy(bound->proxy);
        c.bound_.erase(bound);
        // The erase made the iterator invalid, so the loop must not advance.
        break;
    }
    c.changed();
}

void PipeWireConnection::bind(std::uint32_t id, const char* type, std::uint32_t version) {
    auto* proxy = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, type, version, 0));
    if (!proxy) return;
    const bool isMetadata = std::string_view(type) == PW_TYPE_INTERFACE_Metadata;
    // The hook is linked into the proxy and node events carry the entry's address, so entries must
    // not move. A std::list keeps them in place as others come and go.
    auto& bound = bound_.emplace_back(Bound{this, id, proxy, isMetadata});
    bound.version = version;
    if (isMetadata) {
        static const pw_metadata_events events{.version = PW_VERSION_METADATA_EVENTS,
                                               .property = &onMetadata};
        pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(proxy), &bound.listener, &events,
                                 this);
    } else {
        static const pw_node_events events = [] {
            pw_node_events events{};
            events.version = PW_VERSION_NODE_EVENTS;
            events.info = &onNodeInfo;
            events.param = &onNodeParam;
            return events;
        }();
        pw_node_add_listener(reinterpret_cast<pw_node*>(proxy), &bound.listener, &events, &bound);
    }
}

void PipeWireConnection::onRereadDefaults(void* self, std::uint64_t) {
    static_cast<PipeWireConnection*>(self)->rereadDefaults();
}

// Loop thread. A new binding of the metadata is told every value, as at connect; the old one
// goes first, so that nothing is told twice.
void PipeWireConnection::rereadDefaults() {
    const auto metadata = std::find_if(bound_.begin(), bound_.end(),
                                       [](const Bound& bound) { return bound.isMetadata; });
    if (metadata == bound_.end()) return;
    // Copied first, since the entry they live in is erased before bind() needs them. The graph
    // keeps its old defaults until the new binding reports.
    const auto id = metadata->id;
    const auto version = metadata->version;
    spa_hook_remove(&metadata->listener);
    library_.pw_proxy_destroy(metadata->proxy);
    bound_.erase(metadata);
    bind(id, PW_TYPE_INTERFACE_Metadata, version);
}

int PipeWireConnection::onMetadata(void* self, std::uint32_t subject, const char* key,
                                   const char*, const char* value) {
    auto& c = *static_cast<PipeWireConnection*>(self);
    if (subject != PW_ID_CORE) return 0;
    const std::string_view name(key ? key : "");
    // A null key means that all properties were cleared. The value is then null too, and both
    // defaults become empty.
    if (!key || name == "default.audio.sink") c.graph_.defaultSink = defaultNodeName(value);
    if (!key || name == "default.audio.source") c.graph_.defaultSource = defaultNodeName(value);
    // Runs even if the value is the same, as after a periodic reread, so a change handler must
    // cope with calls where nothing differs.
    c.changed();
    return 0;
}

void PipeWireConnection::onNodeInfo(void* data, const pw_node_info* info) {
    auto& bound = *static_cast<Bound*>(data);
    auto& c = *bound.connection;
    const auto node = c.graph_.nodes.find(bound.id);
    if (node == c.graph_.nodes.end() || !info) return;
    node->second.running = info->state == PW_NODE_STATE_RUNNING;
    if ((node->second.isMicrophone() || node->second.isOutput()) && !bound.formatAsked) {
        bound.formatAsked = true;
        pw_node_enum_params(reinterpret_cast<pw_node*>(bound.proxy), 0, SPA_PARAM_EnumFormat, 0,
                            1, nullptr);
    }
    // Without this flag the event brings no new properties, and `relays` keeps its earlier value.
    if (info->change_mask & PW_NODE_CHANGE_MASK_PROPS) {
        // A loopback, an echo canceller or a combined output: each of their streams is one of a
        // linked group, or made by a module of the PulseAudio server, or a virtual node.
        node->second.relays = isTrue(property(info->props, PW_KEY_NODE_VIRTUAL)) ||
                              property(info->props, "node.link-group") ||
                              property(info->props, "pulse.module.id");
    }
    c.changed();
}

void PipeWireConnection::onNodeParam(void* data, int, std::uint32_t id, std::uint32_t,
                                     std::uint32_t, const spa_pod* param) {
    auto& bound = *static_cast<Bound*>(data);
    const auto node = bound.connection->graph_.nodes.find(bound.id);
    if (node == bound.connection->graph_.nodes.end() || id != SPA_PARAM_EnumFormat || !param ||
        !spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)) {
        return;
    }
    // This answers the request in onNodeInfo, which asks for the first format only. A field the
    // format lacks is stored as 0, meaning unknown.
    node->second.rate = formatNumber(param, SPA_FORMAT_AUDIO_rate);
    node->second.channels = formatNumber(param, SPA_FORMAT_AUDIO_channels);
    bound.connection->changed();
}

void PipeWireConnection::changed() {
    // Empty until onChange() sets it, so the events during connect() notify nobody.
    if (changed_) changed_();
}

}  // namespace vexa::capture
