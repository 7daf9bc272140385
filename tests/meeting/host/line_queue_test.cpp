/*
 * Checks that a queue of lines keeps a separate byte budget for each of two kinds while handing
 * the lines back in one common order. Each row of a table of pushes runs through a fresh queue,
 * beside a model of what it should hold; the queue is then drained and compared with that model. A
 * second test checks that popping and clearing free the budget.
 */
#include "meeting/host/line_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::meeting {
namespace {

using Kind = LineQueue::Kind;

struct Push {
    Kind kind;
    std::size_t bytes;
    bool queued;  // expected
};

struct BudgetCase {
    const char* name;
    LineBudget budget;
    // Pushed in order with no pop between them, so each result depends on the bytes already taken:
    // of 100 droppable bytes, 60 fit, another 60 would make 120 and are refused, 40 reach exactly
    // 100 and fit, and 1 more is refused.
    std::vector<Push> pushes;
};

// A line of `bytes` bytes that says which push it came from.
std::string lineOf(std::size_t number, std::size_t bytes) {
    auto line = std::to_string(number) + ":";
    // Cuts as well as pads: a line of one byte keeps just the first digit of its number.
    line.resize(bytes, 'x');
    return line;
}

TEST(LineQueue, RefusesOnlyTheLinesPastTheBudgetOfTheirKindAndKeepsTheOthersInOrder) {
    const BudgetCase cases[] = {
        {"droppable lines go once their budget is spent; kept lines still fit",
         {100, 1000},
         {{Kind::droppable, 60, true},
          {Kind::kept, 60, true},
          {Kind::droppable, 60, false},
          {Kind::kept, 500, true},
          {Kind::droppable, 40, true},
          {Kind::droppable, 1, false}}},
        {"a kept line past its budget goes, a smaller one that still fits is taken",
         {100, 1000},
         {{Kind::kept, 900, true}, {Kind::kept, 101, false}, {Kind::kept, 100, true}}},
        {"a line larger than the whole budget is never taken",
         {10, 10},
         {{Kind::droppable, 11, false}, {Kind::kept, 11, false}, {Kind::kept, 10, true}}},
        {"an empty budget takes nothing of its kind",
         {0, 100},
         {{Kind::droppable, 1, false}, {Kind::kept, 1, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineQueue queue(c.budget);
        std::vector<std::string> expected;
        std::size_t expectedBytes[2] = {0, 0};
        for (std::size_t i = 0; i < c.pushes.size(); ++i) {
            const auto& push = c.pushes[i];
            const auto line = lineOf(i, push.bytes);
            EXPECT_EQ(queue.push(line, push.kind), push.queued) << "push " << i;
            if (push.queued) {
                expected.push_back(line);
                expectedBytes[push.kind == Kind::droppable ? 0 : 1] += push.bytes;
            }
            // Checked after refused pushes too: a refused line must take no bytes.
            EXPECT_LE(queue.bytes(Kind::droppable), c.budget.droppableBytes);
            EXPECT_LE(queue.bytes(Kind::kept), c.budget.keptBytes);
        }
        EXPECT_EQ(queue.bytes(Kind::droppable), expectedBytes[0]);
        EXPECT_EQ(queue.bytes(Kind::kept), expectedBytes[1]);

        std::vector<std::string> popped;
        while (auto line = queue.pop()) popped.push_back(*line);
        EXPECT_EQ(popped, expected);
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(queue.bytes(), 0u);
    }
}

TEST(LineQueue, APoppedLineGivesItsBytesBackToTheBudget) {
    LineQueue queue({100, 100});
    ASSERT_TRUE(queue.push(std::string(100, 'a'), Kind::droppable));
    EXPECT_FALSE(queue.push("b", Kind::droppable));
    EXPECT_EQ(queue.pop(), std::string(100, 'a'));
    EXPECT_TRUE(queue.push("c", Kind::droppable));
    queue.clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.bytes(), 0u);
    // Needs all 100 bytes, so it fits only if clear() gave back the one that "c" took.
    EXPECT_TRUE(queue.push(std::string(100, 'd'), Kind::droppable));
}

}  // namespace
}  // namespace vexa::meeting
