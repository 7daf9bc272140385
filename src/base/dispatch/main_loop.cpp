#include "base/dispatch/main_loop.h"

#include <asio/post.hpp>
#include <cstdlib>

namespace vexa {

MainLoop::MainLoop() : keepAlive_(asio::make_work_guard(context_)) {}

void MainLoop::post(std::function<void()> task) { asio::post(context_, std::move(task)); }

std::unique_ptr<Timer> MainLoop::repeat(std::chrono::milliseconds interval,
                                        std::function<void()> handler) {
    return std::make_unique<RepeatingTimer>(*this, interval, std::move(handler));
}

void MainLoop::onSignal(int signo, std::function<void()> handler) {
    // Asio installs its own handler at once and queues deliveries, so a signal that arrives
    // while the main thread is still busy starting up is served as soon as the loop runs.
    auto signals = std::make_shared<asio::signal_set>(context_, signo);
    signalSets_.push_back(signals);
    awaitSignal(signals, std::move(handler));
}

void MainLoop::awaitSignal(const std::shared_ptr<asio::signal_set>& signals,
                           std::function<void()> handler) {
    signals->async_wait([this, signals, handler](const std::error_code& error, int) {
        if (error) return;
        handler();
        awaitSignal(signals, handler);
    });
}

void MainLoop::run() {
    for (;;) {
        context_.run();
        // Only reached if the work guard were reset; keep serving rather than fall out of main.
        context_.restart();
    }
}

struct RepeatingTimer::State {
    State(asio::io_context& context, std::chrono::milliseconds every, std::function<void()> onTick)
        : timer(context), interval(every), handler(std::move(onTick)) {}
    asio::steady_timer timer;
    std::chrono::milliseconds interval;
    std::function<void()> handler;
    bool cancelled = false;
};

RepeatingTimer::RepeatingTimer(MainLoop& loop, std::chrono::milliseconds interval,
                               std::function<void()> handler)
    : state_(std::make_shared<State>(loop.context(), interval, std::move(handler))) {
    state_->timer.expires_after(interval);
    arm(state_);
}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::cancel() {
    state_->cancelled = true;
    state_->timer.cancel();
}

void RepeatingTimer::arm(const std::shared_ptr<State>& state) {
    state->timer.async_wait([state](const std::error_code& error) {
        if (error || state->cancelled) return;
        // Fixed-rate ticks, but a loop that was held up does not fire a burst to catch up.
        auto next = state->timer.expiry() + state->interval;
        const auto now = std::chrono::steady_clock::now();
        if (next < now) next = now + state->interval;
        state->timer.expires_at(next);
        state->handler();
        if (!state->cancelled) arm(state);
    });
}

}  // namespace vexa
