/*
 * Turns failures into what a host receives: Spanish text through the describe() overloads, and a
 * short code for server-related causes, with the wording of platform errors left to the base error
 * functions.
 */
#include "meeting/host/failure_text.h"

#include "base/error_text.h"
#include "meeting/host/codes.h"

namespace vexa::meeting {

std::string code(std::int64_t status) { return errorCode(PlatformError{{}, status}); }

std::string describe(const MeetingError& error) { return error.message(); }

std::string describe(const PlatformError& error) { return describeError(error); }

std::string describe(const Failure& failure) {
    return std::visit([](const auto& error) { return describe(error); }, failure);
}

// Two causes have a code of their own; any other cause gives back `otherwise`, a view whose
// characters the caller must keep alive.
std::string_view serverCauseCode(const PlatformError& cause, std::string_view otherwise) {
    switch (causeOf(cause)) {
        case Cause::noServer:
            return codes::noServer;
        case Cause::serverRefuses:
            return codes::serverRefuses;
        default:
            return otherwise;
    }
}

}  // namespace vexa::meeting
