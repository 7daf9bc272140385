#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace vexa::capture {

// The system's privacy database for capturing what other programs play, where one exists.
// Desktop Linux has none: every process of the user may read the sound server's monitors.
class CapturePermissionProvider {
public:
    virtual ~CapturePermissionProvider() = default;
    // False when the system has no such database: capture is then simply attempted.
    virtual bool available() const = 0;
    // The database's answer: 0 allowed, 1 refused, anything else undecided.
    virtual int preflight() = 0;
    // Asks the user; `answer` is called once, on any thread.
    virtual void request(std::function<void(bool granted)> answer) = 0;
};

std::unique_ptr<CapturePermissionProvider> makeCapturePermissionProvider();

}  // namespace vexa::capture
