#include "meeting/computer/computer_queue.h"

#include <gtest/gtest.h>

namespace vexa::meeting {
namespace {

TEST(ComputerQueue, StartsMixingOnlyWithACushionBeyondTheBuffer) {
    struct Case {
        std::size_t queued;
        bool flowing;
        std::size_t left;
    };
    for (const auto& c : {Case{3764, false, 3764}, Case{3765, true, 2400}}) {
        ComputerQueue queue;
        queue.receive(1, std::vector<float>(c.queued, 0.25f));
        std::vector<float> microphone(1365, 0.25f);
        queue.mixInto(microphone.data(), microphone.size());
        EXPECT_EQ(queue.flowing(), c.flowing) << c.queued;
        EXPECT_NEAR(static_cast<double>(queue.size()), c.left, 1) << c.queued;
        EXPECT_NEAR(microphone[0], c.flowing ? 0.5f : 0.25f, 1e-4);
    }
}

TEST(ComputerQueue, MixesWhatThereIsThenWaitsForANewCushion) {
    ComputerQueue queue;
    queue.receive(1, std::vector<float>(3765, 0.1f));
    std::vector<float> microphone(1365, 0.0f);
    queue.mixInto(microphone.data(), microphone.size());
    ASSERT_TRUE(queue.flowing());

    queue.receive(1, std::vector<float>(1000, 0.1f));  // 2400 + 1000 queued
    std::vector<float> drain(3300, 0.0f);
    queue.mixInto(drain.data(), drain.size());  // covered: keeps flowing
    EXPECT_TRUE(queue.flowing());
    EXPECT_NEAR(static_cast<double>(queue.size()), 100, 1);

    queue.receive(1, std::vector<float>(1000, 0.2f));
    std::vector<float> partial(1365, 0.0f);
    queue.mixInto(partial.data(), partial.size());
    EXPECT_FALSE(queue.flowing());
    // All but the few samples the resampler's filter looks ahead by are mixed.
    EXPECT_LT(queue.size(), 40u);
    EXPECT_NEAR(partial[50], 0.1f, 1e-3);
    EXPECT_NEAR(partial[1000], 0.2f, 1e-3);
    EXPECT_EQ(partial[1364], 0.0f);

    queue.receive(1, std::vector<float>(3700, 0.2f));
    std::vector<float> waiting(1365, 0.0f);
    queue.mixInto(waiting.data(), waiting.size());
    EXPECT_FALSE(queue.flowing());
    EXPECT_EQ(waiting[0], 0.0f);
}

TEST(ComputerQueue, ClampsTheMix) {
    const std::pair<float, float> cases[] = {{0.8f, 0.5f}, {-0.7f, -0.6f}, {0.25f, 0.25f}};
    const float expected[] = {1.0f, -1.0f, 0.5f};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ComputerQueue queue;
        queue.receive(1, std::vector<float>(2401, cases[i].second));
        float microphone = cases[i].first;
        queue.mixInto(&microphone, 1);
        EXPECT_EQ(microphone, expected[i]);
    }
}

TEST(ComputerQueue, KeepsOnlyTheNewestCushionPastOneSecond) {
    ComputerQueue queue;
    queue.receive(1, std::vector<float>(15000, 0.1f));
    queue.receive(1, std::vector<float>(1000, 0.2f));
    EXPECT_EQ(queue.size(), 16000u);
    queue.receive(1, std::vector<float>(1, 0.3f));
    EXPECT_EQ(queue.size(), 2400u);

    // What is kept are the newest samples, in order.
    queue.receive(1, std::vector<float>(2400, 0.0f));
    std::vector<float> microphone(2400, 0.0f);
    queue.mixInto(microphone.data(), microphone.size());
    EXPECT_EQ(microphone[0], 0.1f);
    EXPECT_EQ(microphone[1398], 0.1f);
    EXPECT_EQ(microphone[1399], 0.2f);
    EXPECT_EQ(microphone[2399], 0.3f);
}

}  // namespace
}  // namespace vexa::meeting
