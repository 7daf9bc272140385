#include "capture/pulse/recent_connection.h"

namespace vexa::capture {

PulseClient* RecentConnection::get(PlatformError& error) {
    const auto now = std::chrono::steady_clock::now();
    if (client_ && now - connectedAt_ < lifetime) {
        client_->catchUp();
        if (client_->connected()) return client_.get();
    }
    client_.reset();
    client_ = PulseClient::connect(applicationName_, error, PulseLoop::askingThread);
    connectedAt_ = now;
    return client_.get();
}

}  // namespace vexa::capture
