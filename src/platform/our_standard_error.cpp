/*
 * Moves the process's standard error to a private descriptor once, then answers that same
 * descriptor on every call.
 */
#include "platform/our_standard_error.h"

#include <fcntl.h>
#include <unistd.h>

namespace vexa::platform {
namespace {

int setStandardErrorAside() {
    // The lowest number allowed is 3, so the copy never lands on a standard stream.
    const int ours = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (ours < 0) return STDERR_FILENO;
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const bool moved = nowhere >= 0 && dup2(nowhere, STDERR_FILENO) >= 0;
    if (nowhere >= 0) close(nowhere);
    if (!moved) {
        close(ours);
        return STDERR_FILENO;
    }
    return ours;
}

}  // namespace

int ourStandardError() {
    // A static local is initialised once, even when threads race here.
    static const int descriptor = setStandardErrorAside();
    return descriptor;
}

}  // namespace vexa::platform
