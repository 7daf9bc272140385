#include "meeting/host/failure_text.h"

#include "base/error_text.h"

namespace vexa::meeting {

std::string code(std::int64_t status) { return errorCode(PlatformError{{}, status}); }

std::string describe(const MeetingError& error) { return error.message(); }

std::string describe(const PlatformError& error) { return describeError(error); }

std::string describe(const Failure& failure) {
    return std::visit([](const auto& error) { return describe(error); }, failure);
}

}  // namespace vexa::meeting
