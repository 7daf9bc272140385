#include "base/dispatch/main_loop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace vexa {
namespace {

// run() never returns, so these tests serve the loop's context on the test thread until the
// awaited work is done.
void serveUntil(MainLoop& loop, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        loop.context().run_one_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(done()) << "the loop did not get there in time";
}

TEST(MainLoop, RunsPostedTasksInOrderOnTheLoopThread) {
    MainLoop loop;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            loop.post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    poster.join();
    serveUntil(loop, [&] { return order.size() == 100; });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(MainLoop, DeliversSignalsOnTheLoopThreadAlsoWhenRaisedBeforeItRuns) {
    MainLoop loop;
    int deliveries = 0;
    std::thread::id thread;
    loop.onSignal(SIGUSR1, [&] {
        ++deliveries;
        thread = std::this_thread::get_id();
    });
    ASSERT_EQ(::raise(SIGUSR1), 0);  // would end the process if the loop did not observe it
    serveUntil(loop, [&] { return deliveries == 1; });
    EXPECT_EQ(thread, std::this_thread::get_id());
    ASSERT_EQ(::raise(SIGUSR1), 0);
    serveUntil(loop, [&] { return deliveries == 2; });
}

TEST(RepeatingTimer, TicksOnTheLoopUntilCancelled) {
    MainLoop loop;
    int ticks = 0;
    RepeatingTimer timer(loop, std::chrono::milliseconds(1), [&] {
        if (++ticks == 3) timer.cancel();
    });
    serveUntil(loop, [&] { return ticks >= 3; });
    // Cancelled from its own handler: whatever is still queued must not tick again.
    loop.context().poll();
    EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace vexa
