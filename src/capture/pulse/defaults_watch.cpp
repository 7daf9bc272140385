#include "capture/pulse/defaults_watch.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "capture/pulse/recent_connection.h"

namespace vexa::capture {

struct DefaultsWatch::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool closing = false;
    std::optional<Answer> latest;
};

// The watch's thread: asks until the watch goes. Holds the state itself, so that it may finish
// a question after the watch is gone.
void DefaultsWatch::askEvery(const std::shared_ptr<State>& state, std::string applicationName,
                             std::chrono::milliseconds period) {
    RecentConnection connection(std::move(applicationName));
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            if (state->wake.wait_for(lock, period, [&] { return state->closing; })) return;
        }
        const auto askedAt = std::chrono::steady_clock::now();
        const auto client = connection.get();
        if (!client) continue;  // nobody there: the engine's own connection tells of that
        bool answered = false;
        auto defaults = (*client)->defaults(&answered);
        if (!answered) connection.drop();
        if (!defaults) continue;
        std::lock_guard lock(state->mutex);
        state->latest = Answer{std::move(*defaults), askedAt};
    }
}

DefaultsWatch::DefaultsWatch(std::string applicationName, std::chrono::milliseconds period)
    : state_(std::make_shared<State>()) {
    std::thread(askEvery, state_, std::move(applicationName), period).detach();
}

DefaultsWatch::~DefaultsWatch() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->wake.notify_all();
}

std::optional<DefaultsWatch::Answer> DefaultsWatch::take() {
    std::lock_guard lock(state_->mutex);
    return std::exchange(state_->latest, std::nullopt);
}

}  // namespace vexa::capture
