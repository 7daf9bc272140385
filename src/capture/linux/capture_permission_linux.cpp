/*
 * Grants audio capture on Linux without asking anybody: a request is answered true at once, on the
 * caller's thread, before request() returns.
 */
#include "capture/capture_permission_provider.h"

namespace vexa::capture {
namespace {

class NoPermissionDatabase final : public CapturePermissionProvider {
public:
    bool available() const override { return false; }
    int preflight() override { return 0; }
    void request(std::function<void(bool)> answer) override { answer(true); }
};

}  // namespace

std::unique_ptr<CapturePermissionProvider> makeCapturePermissionProvider() {
    return std::make_unique<NoPermissionDatabase>();
}

}  // namespace vexa::capture
