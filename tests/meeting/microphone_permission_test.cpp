/*
 * Checks the yes or no that microphoneMayBeUsed() draws from an authorization status, and whether
 * it prompts on the way. A fake supplies the status, counts the requests and answers from its own
 * thread, so the undecided cases pass only if the caller waits for that answer. The last test uses
 * the platform's real authorization instead.
 */
#include "meeting/microphone_permission.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace vexa::meeting {
namespace {

using capture::AuthorizationStatus;

// Answers a request from another thread, as a platform's consent prompt does.
class FakeAuthorization final : public capture::MicrophoneAuthorization {
public:
    FakeAuthorization(AuthorizationStatus status, std::optional<bool> answer)
        : status_(status), answer_(answer) {}
    ~FakeAuthorization() override {
        // Destroying a thread that is still joinable would terminate the process.
        if (prompt_.joinable()) prompt_.join();
    }
    AuthorizationStatus status() override { return status_; }
    void requestAccess(std::function<void(bool)> answer) override {
        ++requests;
        // In cases without an answer, value() throws inside the thread and ends the test program,
        // so an unexpected prompt cannot go unnoticed.
        prompt_ = std::thread([this, answer] { answer(answer_.value()); });
    }
    int requests = 0;

private:
    AuthorizationStatus status_;
    std::optional<bool> answer_;
    std::thread prompt_;
};

TEST(MicrophonePermission, FollowsTheStatusAndAsksOnlyWhenUndecided) {
    struct Case {
        AuthorizationStatus status;
        std::optional<bool> answer;
        bool mayUse;
        int requests;
    };
    const Case cases[] = {
        {AuthorizationStatus::authorized, std::nullopt, true, 0},
        {AuthorizationStatus::restricted, std::nullopt, false, 0},
        {AuthorizationStatus::denied, std::nullopt, false, 0},
        {AuthorizationStatus::notDetermined, true, true, 1},
        {AuthorizationStatus::notDetermined, false, false, 1},
    };
    for (const auto& c : cases) {
        FakeAuthorization authorization(c.status, c.answer);
        EXPECT_EQ(microphoneMayBeUsed(authorization), c.mayUse) << static_cast<int>(c.status);
        EXPECT_EQ(authorization.requests, c.requests);
    }
}

TEST(MicrophonePermission, LinuxAlwaysAuthorises) {
    EXPECT_TRUE(microphoneMayBeUsed(*capture::makeMicrophoneAuthorization()));
}

}  // namespace
}  // namespace vexa::meeting
