#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace vexa {

// The text a person is shown for an error, in Spanish: our own words for the causes a user
// meets (a full disk, a refused permission, a sound server that is not there...), else the
// library's own description, which beats nothing; then ", " and its code, which hosts may match.
std::string describeError(const PlatformError& error);

// Our words for an error's cause, when it is one a user meets: those its backend gave it, else
// ours for the system's codes and the sound servers'.
std::optional<std::string> spanishDescription(const PlatformError& error);

// What a cause means for what can be done about it, whichever library or backend found it.
enum class Cause {
    noServer,       // no sound server to reach
    serverRefuses,  // the sound server does not let us in
    diskFull,       // no room on the disk or in the quota: waiting for room mends it
    folderRefuses,  // read-only, no permission, not a folder: waiting does not mend it
    other,
};
Cause causeOf(const PlatformError& error);

// "código N", and what makes N recognisable: the library's name for it, when the backend that
// met it gave one, or the four characters of an own code made of four printable ones.
std::string errorCode(const PlatformError& error);

}  // namespace vexa
