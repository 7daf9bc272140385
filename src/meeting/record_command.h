#pragma once

#include "meeting/command_line.h"

namespace vexa::meeting {

// Runs `record` to its end: prepares the folder and the recorder, installs the stop paths
// (SIGTERM, SIGINT, a "stop" line, the end of standard input), starts the recording and parks
// the main thread in the main loop. Ends the process with status 0 after `stopped`, or 1.
[[noreturn]] void runRecord(const RecordOptions& options);

}  // namespace vexa::meeting
