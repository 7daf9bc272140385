#include "capture/microphone_authorization.h"

namespace vexa::capture {
namespace {

// A Linux desktop grants audio input to every process of the user; nothing to ask.
class AlwaysAuthorized final : public MicrophoneAuthorization {
public:
    AuthorizationStatus status() override { return AuthorizationStatus::authorized; }
    void requestAccess(std::function<void(bool)> answer) override { answer(true); }
};

}  // namespace

std::unique_ptr<MicrophoneAuthorization> makeMicrophoneAuthorization() {
    return std::make_unique<AlwaysAuthorized>();
}

}  // namespace vexa::capture
