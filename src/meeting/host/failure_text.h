#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "base/error.h"

namespace vexa::meeting {

// The program's own error: `message` is already the complete Spanish text for the host.
class MeetingError {
public:
    explicit MeetingError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

using Failure = std::variant<MeetingError, PlatformError>;

// "código " and the status, followed by its four bytes as ' 'abcd'' when all are printable ASCII:
// many audio status codes are four-character codes, and those characters say more than digits.
std::string code(std::int64_t status);

// The text a host shows for an error: a MeetingError's message, or a platform error's Spanish
// description followed by ", " and its code (describeError).
std::string describe(const MeetingError& error);
std::string describe(const PlatformError& error);
std::string describe(const Failure& failure);

}  // namespace vexa::meeting
