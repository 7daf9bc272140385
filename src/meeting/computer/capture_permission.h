#pragma once

#include <functional>

#include "platform/capture_permission_provider.h"

namespace vexa::meeting {

enum class CapturePermission { granted, denied, undetermined };

// Without a privacy database the permission is granted; otherwise its answer decides.
CapturePermission audioCapturePermission(platform::CapturePermissionProvider& provider);

// Asks the user, or answers true at once where there is nobody to ask.
void requestAudioCapture(platform::CapturePermissionProvider& provider,
                         std::function<void(bool)> completion);

}  // namespace vexa::meeting
