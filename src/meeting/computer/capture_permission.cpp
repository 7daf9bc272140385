/*
 * Reduces a permission provider's answers to three states and forwards requests to it, with an
 * unavailable provider counting as granted in both functions.
 */
#include "meeting/computer/capture_permission.h"

namespace vexa::meeting {

CapturePermission audioCapturePermission(capture::CapturePermissionProvider& provider) {
    if (!provider.available()) return CapturePermission::granted;
    switch (provider.preflight()) {
        case 0: return CapturePermission::granted;
        case 1: return CapturePermission::denied;
        default: return CapturePermission::undetermined;
    }
}

void requestAudioCapture(capture::CapturePermissionProvider& provider,
                         std::function<void(bool)> completion) {
    // Here the completion runs before this function returns, so callers must be ready for it.
    if (!provider.available()) return completion(true);
    provider.request(std::move(completion));
}

}  // namespace vexa::meeting
