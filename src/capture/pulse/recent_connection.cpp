/*
 * Keeps one PulseAudio client and replaces it once it is too old or disconnected.
 */
#include "capture/pulse/recent_connection.h"

namespace vexa::capture {

Result<PulseClient*> RecentConnection::get() {
    const auto now = std::chrono::steady_clock::now();
    if (client_ && now - connectedAt_ < lifetime) {
        client_->catchUp();
        if (client_->connected()) return client_.get();
    }
    // The old client goes first, so a failed connect leaves none behind and the next call tries
    // again.
    client_.reset();
    auto client = PulseClient::connect(applicationName_, PulseLoop::askingThread);
    connectedAt_ = now;
    if (!client) return tl::unexpected(client.error());
    client_ = std::move(*client);
    return client_.get();
}

}  // namespace vexa::capture
