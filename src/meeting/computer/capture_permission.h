#pragma once

#include <functional>

#include "capture/capture_permission_provider.h"

namespace vexa::meeting {

enum class CapturePermission { granted, denied, undetermined };

// Without a privacy database the permission is granted; otherwise its answer decides.
CapturePermission audioCapturePermission(capture::CapturePermissionProvider& provider);

// Asks the user, or answers true at once where there is nobody to ask.
void requestAudioCapture(capture::CapturePermissionProvider& provider,
                         std::function<void(bool)> completion);

}  // namespace vexa::meeting
