#include "meeting/computer/computer_inbox.h"

#include <gtest/gtest.h>

namespace vexa::meeting {
namespace {

// The tap's blocks wait without waking the writer, all of them and in order, until the writer
// takes them; only a backlog the microphone's buffers no longer take asks for a wakeup, once.
TEST(ComputerInbox, KeepsEveryBlockInOrderAndAsksForTheWriterOnlyForABacklog) {
    ComputerInbox inbox;
    ComputerQueue queue;
    int wakeups = 0;
    float value = 0;
    const auto addBlock = [&] {
        value += 0.01f;
        wakeups += inbox.add(1, std::vector<float>(1600, value)) ? 1 : 0;
    };
    for (int i = 0; i < 3; ++i) addBlock();
    EXPECT_EQ(wakeups, 0);
    inbox.moveInto(queue);
    EXPECT_EQ(queue.size(), ComputerQueue::margin + 4800u);  // behind the cushion's silence

    // A stalled microphone: ten blocks, a second, and one wakeup at half a second.
    for (int i = 0; i < 10; ++i) addBlock();
    EXPECT_EQ(wakeups, 1);
    inbox.moveInto(queue);
    inbox.moveInto(queue);  // nothing new: nothing moves
    // The oldest sound went to the queue first: past a second of backlog it keeps the newest
    // 0.15 s, which begins halfway through the last block but one.
    EXPECT_EQ(queue.size(), ComputerQueue::margin);
    const float lastButOne = value - 0.01f;
    addBlock();
    inbox.moveInto(queue);
    std::vector<float> microphone(1365, 0.0f);
    queue.mixInto(microphone.data(), microphone.size());
    ASSERT_TRUE(queue.flowing());
    EXPECT_NEAR(microphone[100], lastButOne, 1e-3);

    // After the writer took the backlog, the next one wakes it again.
    for (int i = 0; i < 5; ++i) addBlock();
    EXPECT_EQ(wakeups, 2);
}

}  // namespace
}  // namespace vexa::meeting
