/*
 * Runs the merge on a detached thread that emits its one event and then ends the process with its
 * status, while the calling thread stays in the main loop.
 */
#include "meeting/merge_command.h"

#include <unistd.h>

#include <thread>

#include "meeting/event_stream.h"
#include "meeting/merge/merge.h"
#include "platform/dispatch/main_loop.h"
#include "platform/write_all.h"

namespace vexa::meeting {
void runMerge(const MergeOptions& options) {
    static platform::MainLoop loop;
    // The options are captured by copy, so the thread does not depend on the caller's object.
    std::thread([options] {
        const auto outcome =
            merge(options.folder, options.output, standardExportAttempts(),
                  [](const std::string& line) { platform::writeAll(STDERR_FILENO, line); });
        standardOutput().emit(outcome.event);
        endAfterEvents(standardOutput(), outcome.status);
    }).detach();
    loop.run();
}

}  // namespace vexa::meeting
