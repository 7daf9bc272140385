#pragma once

#include <functional>
#include <vector>

#include "capture/capture_permission_provider.h"

namespace vexa::capture::fake {

// A privacy database the test controls; requests wait until the test answers them.
class FakeCapturePermission final : public CapturePermissionProvider {
public:
    bool isAvailable = true;
    int answer = 0;  // what preflight() says
    int preflights = 0;
    std::vector<std::function<void(bool)>> pendingRequests;

    bool available() const override { return isAvailable; }
    int preflight() override {
        ++preflights;
        return answer;
    }
    void request(std::function<void(bool)> completion) override {
        pendingRequests.push_back(std::move(completion));
    }
};

}  // namespace vexa::capture::fake
