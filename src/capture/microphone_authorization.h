#pragma once

#include <functional>
#include <memory>

namespace vexa::capture {

// Whether this process may capture audio input devices. Desktop Linux has no such consent, so
// its answer is always `authorized`; the interface keeps the place for a platform that asks.
enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

class MicrophoneAuthorization {
public:
    virtual ~MicrophoneAuthorization() = default;
    virtual AuthorizationStatus status() = 0;
    // Asks the user once; `answer` is called exactly once, on any thread.
    virtual void requestAccess(std::function<void(bool granted)> answer) = 0;
};

std::unique_ptr<MicrophoneAuthorization> makeMicrophoneAuthorization();

}  // namespace vexa::capture
