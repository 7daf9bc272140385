#include "base/dispatch/serial_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vexa {
namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrderOnItsOwnThread) {
    std::vector<int> order;
    std::atomic<int> running{0};
    bool overlapped = false;
    std::thread::id queueThread;
    {
        SerialQueue queue("vexa-meeting.writer");
        EXPECT_EQ(queue.label(), "vexa-meeting.writer");
        for (int i = 0; i < 1000; ++i) {
            queue.async([&, i] {
                if (running.fetch_add(1) != 0) overlapped = true;
                order.push_back(i);
                queueThread = std::this_thread::get_id();
                running.fetch_sub(1);
            });
        }
        queue.sync([&] { EXPECT_TRUE(queue.isCurrent()); });
        EXPECT_FALSE(queue.isCurrent());
    }
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_NE(queueThread, std::this_thread::get_id());
}

TEST(SerialQueue, SyncFromManyThreadsSeesEveryEarlierTask) {
    SerialQueue queue("test.counter");
    int counter = 0;  // touched only on the queue
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                queue.async([&] { ++counter; });
                queue.sync([&] { ++counter; });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(queue.read([&] { return counter; }), 8 * 200 * 2);
}

// A sync task that finds the queue idle runs on the caller's thread; a task queued meanwhile
// waits for it, and then runs on the queue's thread, which was told the queue is free.
TEST(SerialQueue, SyncOnAnIdleQueueRunsHereAndHoldsTheQueue) {
    SerialQueue queue("test.inline");
    queue.sync([] {});  // the queue's thread is up and idle
    std::thread::id syncThread;
    std::atomic<bool> queuedRan{false};
    bool queuedRanDuringSync = true;
    std::thread::id queuedThread;
    queue.sync([&] {
        syncThread = std::this_thread::get_id();
        EXPECT_TRUE(queue.isCurrent());
        queue.async([&] {
            queuedThread = std::this_thread::get_id();
            queuedRan = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        queuedRanDuringSync = queuedRan;
    });
    EXPECT_EQ(syncThread, std::this_thread::get_id());
    EXPECT_FALSE(queuedRanDuringSync);
    queue.sync([] {});  // waits for the queued task: it was queued first
    EXPECT_TRUE(queuedRan);
    EXPECT_NE(queuedThread, std::this_thread::get_id());
    EXPECT_FALSE(queue.isCurrent());
}

// Only a task of the queue itself counts: not another thread, not another queue's task, and a
// task of one queue waiting for another is that one's until it returns.
TEST(SerialQueue, IsCurrentOnlyInsideItsOwnTasks) {
    SerialQueue queue("test.current");
    SerialQueue other("test.other");
    struct Seen {
        bool queue;
        bool other;
    };
    // Each starts as the opposite of what it should see.
    Seen onItsThread{false, true};
    Seen afterOtherTask{false, true};
    Seen inOtherTask{true, false};
    Seen onAnotherThread{true, true};
    bool nestedOther = false;
    bool nestedQueue = true;
    queue.async([&] { onItsThread = {queue.isCurrent(), other.isCurrent()}; });
    queue.sync([&] {
        other.sync([&] {
            nestedOther = other.isCurrent();
            nestedQueue = queue.isCurrent();
        });
        afterOtherTask = {queue.isCurrent(), other.isCurrent()};
    });
    other.sync([&] { inOtherTask = {queue.isCurrent(), other.isCurrent()}; });
    std::thread([&] { onAnotherThread = {queue.isCurrent(), other.isCurrent()}; }).join();

    EXPECT_TRUE(onItsThread.queue);
    EXPECT_FALSE(onItsThread.other);
    EXPECT_TRUE(nestedOther);
    EXPECT_FALSE(nestedQueue);
    EXPECT_TRUE(afterOtherTask.queue);
    EXPECT_FALSE(afterOtherTask.other);
    EXPECT_FALSE(inOtherTask.queue);
    EXPECT_TRUE(inOtherTask.other);
    EXPECT_FALSE(onAnotherThread.queue);
    EXPECT_FALSE(onAnotherThread.other);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DestructorRunsWhatWasAlreadySubmitted) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue("test.drain");
        for (int i = 0; i < 100; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace vexa
