#include "base/dispatch/sequence_checker.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/dispatch/serial_queue.h"

namespace vexa {
namespace {

// Bound to a queue, a checker takes that queue's tasks wherever they run (its thread, or a sync()
// caller's while the queue is idle) and nothing else: not another queue, not the thread outside.
TEST(SequenceChecker, BoundToAQueueTakesItsTasksOnlyWhereverTheyRun) {
    SequenceChecker checker;
    SerialQueue writer("writer");
    SerialQueue other("other");
    bool first = false, again = false, fromOther = false;
    writer.async([&] { first = checker.isCurrent(); });
    for (int i = 0; i < 100; ++i) writer.sync([&] { again = checker.isCurrent(); });
    other.sync([&] { fromOther = checker.isCurrent(); });
    EXPECT_TRUE(first);
    EXPECT_TRUE(again);
    EXPECT_FALSE(fromOther);
    EXPECT_FALSE(checker.isCurrent());
}

// Outside every queue, a checker belongs to the thread that first asked, and to no queue even
// when that queue's task runs on that very thread.
TEST(SequenceChecker, BoundOutsideQueuesTakesOneThreadOnly) {
    SequenceChecker checker;
    EXPECT_TRUE(checker.isCurrent());
    EXPECT_TRUE(checker.isCurrent());
    bool fromThread = true, fromQueue = true;
    std::thread([&] { fromThread = checker.isCurrent(); }).join();
    SerialQueue queue("queue");
    queue.sync([&] { fromQueue = checker.isCurrent(); });
    EXPECT_FALSE(fromThread);
    EXPECT_FALSE(fromQueue);
}

}  // namespace
}  // namespace vexa
