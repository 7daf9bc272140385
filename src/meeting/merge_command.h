#pragma once

#include "meeting/command_line.h"

namespace vexa::meeting {

// Runs `merge` on a task of its own while the main thread parks in the main loop; the task emits
// exactly one event and ends the process. SIGINT and SIGTERM keep their default action.
[[noreturn]] void runMerge(const MergeOptions& options);

}  // namespace vexa::meeting
