#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/dispatch/main_queue.h"

namespace vexa {

// The main event loop that `main` parks in. Tasks posted from any thread run on the thread that
// called run(), one at a time, in the order they were posted. Signals and timers are delivered
// there too, never in signal context.
class MainLoop final : public MainQueue {
public:
    MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Safe from any thread.
    void post(std::function<void()> task) override;
    std::unique_ptr<Timer> repeat(std::chrono::milliseconds interval,
                                  std::function<void()> handler) override;

    // Observes `signo` from now on: the signal no longer ends the process, and every delivery
    // (including one that arrives before run() starts) calls `handler` on the loop thread.
    void onSignal(int signo, std::function<void()> handler);

    // Serves the loop on the calling thread; only an exit of the process ends it.
    [[noreturn]] void run();

    asio::io_context& context() { return context_; }

private:
    void awaitSignal(const std::shared_ptr<asio::signal_set>& signals,
                     std::function<void()> handler);

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> keepAlive_;
    std::vector<std::shared_ptr<asio::signal_set>> signalSets_;
};

// Calls a handler on the loop thread every `interval` until cancelled. Create, use and cancel it
// on the loop thread.
class RepeatingTimer final : public Timer {
public:
    RepeatingTimer(MainLoop& loop, std::chrono::milliseconds interval,
                   std::function<void()> handler);
    ~RepeatingTimer() override;
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    void cancel() override;

private:
    struct State;
    static void arm(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};

}  // namespace vexa
