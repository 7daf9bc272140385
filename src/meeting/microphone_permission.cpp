#include "meeting/microphone_permission.h"

#include <memory>
#include <semaphore>

namespace vexa::meeting {

bool microphoneMayBeUsed(capture::MicrophoneAuthorization& authorization) {
    using capture::AuthorizationStatus;
    switch (authorization.status()) {
        case AuthorizationStatus::authorized:
            return true;
        case AuthorizationStatus::notDetermined:
            break;
        default:
            return false;
    }
    // The answer arrives on some platform thread; it is written before the release and read
    // only after the acquire. Shared so that a late callback never touches a dead frame.
    struct Answer {
        bool granted = false;
        std::binary_semaphore answered{0};
    };
    auto answer = std::make_shared<Answer>();
    authorization.requestAccess([answer](bool granted) {
        answer->granted = granted;
        answer->answered.release();
    });
    answer->answered.acquire();
    return answer->granted;
}

}  // namespace vexa::meeting
