#include "base/library_output.h"

#include <cstdio>

namespace vexa {

// glibc's `stderr` is a plain variable, meant to be set; the descriptor 2 stays as it is.
void silenceLibrariesOnStandardError() {
    if (FILE* nowhere = std::fopen("/dev/null", "we")) stderr = nowhere;
}

}  // namespace vexa
