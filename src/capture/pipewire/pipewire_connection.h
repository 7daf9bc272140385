#pragma once

#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "base/error.h"
#include "capture/pipewire/pipewire_graph.h"
#include "capture/pipewire/pipewire_library.h"

namespace vexa::capture {

// How long we wait for PipeWire before calling it unreachable: every wait is bounded, so that a
// hung server never hangs the programs.
inline constexpr std::chrono::milliseconds pipeWireTimeLimit{2000};

PlatformError pipeWireError(int errnoCode);

// One connection to the PipeWire daemon on a thread loop of its own, with a live view of the
// graph: its nodes, links and default devices. libpipewire calls back on the loop's thread with
// the loop locked; every other thread takes the Lock before touching the connection, its view or
// its streams. A connection that was lost never comes back: make a new one. The defaults are
// read anew every few seconds: the daemon does not pass a change of them on to us while another
// client is binding the `default` metadata, nor ever again once one left before the session
// manager answered it, so listening alone can miss a user's new default for good.
class PipeWireConnection {
public:
    // Connects, never starting a server, and waits (within the time limit) until the view holds
    // the whole graph. The error when the library or the server is not there, or does not answer.
    static Result<std::unique_ptr<PipeWireConnection>> connect(
        const std::string& applicationName, std::chrono::milliseconds limit = pipeWireTimeLimit);
    ~PipeWireConnection();
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PipeWireConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        PipeWireConnection& connection_;
    };

    const PipeWireLibrary& library() const { return library_; }
    pw_core* core() const { return core_; }
    pw_loop* loop() const { return library_.pw_thread_loop_get_loop(loop_); }
    const std::string& applicationName() const { return applicationName_; }
    // Lock held, or on the loop thread.
    const PipeWireGraph& graph() const { return graph_; }
    // True once the connection failed for good; from any thread, without the lock.
    bool lost() const { return lost_.load(); }

    // Lock held, not on the loop thread: waits until the server has answered everything asked
    // before, and the view holds what it said. False when it does not answer within `limit` or
    // the connection is lost.
    bool sync(std::chrono::milliseconds limit = pipeWireTimeLimit);
    // Lock held, not on the loop thread: waits until `done`, false when `failed`, the connection
    // is lost or `limit` passes first. Whatever `done` looks at changes on the loop thread, which
    // calls wakeWaiter() after it did.
    bool waitUntil(const std::function<bool()>& done, const std::function<bool()>& failed,
                   std::chrono::milliseconds limit = pipeWireTimeLimit);
    void wakeWaiter() { library_.pw_thread_loop_signal(loop_, false); }

    // Lock held. `changed` runs on the loop thread after every change of the view: a node, a
    // link or a default device that came, went or changed. `lost` runs once there when the
    // connection is lost (at once, on this thread, if it already was). Each replaces the last.
    void onChange(std::function<void()> changed) { changed_ = std::move(changed); }
    void onLost(std::function<void()> lost);

private:
    struct Bound;
    PipeWireConnection(const PipeWireLibrary& library, std::string applicationName);

    static void onGlobal(void* self, std::uint32_t id, std::uint32_t permissions,
                         const char* type, std::uint32_t version, const spa_dict* props);
    static void onGlobalRemoved(void* self, std::uint32_t id);
    static void onDone(void* self, std::uint32_t id, int seq);
    static void onError(void* self, std::uint32_t id, int seq, int res, const char* message);
    static int onMetadata(void* self, std::uint32_t subject, const char* key, const char* type,
                          const char* value);
    static void onNodeInfo(void* bound, const pw_node_info* info);
    static void onNodeParam(void* bound, int seq, std::uint32_t id, std::uint32_t index,
                            std::uint32_t next, const spa_pod* param);
    static void onRereadDefaults(void* self, std::uint64_t expirations);
    void bind(std::uint32_t id, const char* type, std::uint32_t version);
    void rereadDefaults();
    void changed();

    const PipeWireLibrary& library_;
    std::string applicationName_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    std::list<Bound> bound_;  // the metadata and the playback nodes we asked for more
    spa_source* rereadTimer_ = nullptr;
    PipeWireGraph graph_;
    int lastDone_ = -1;
    std::function<void()> changed_;
    std::function<void()> onLost_;
    std::atomic<bool> lost_{false};
};

}  // namespace vexa::capture
