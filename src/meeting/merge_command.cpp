/*
 * Runs the merge on a detached thread while the calling thread stays in the main loop; the
 * outcome's event goes to standard output before its status ends the process, and the merge's text
 * lines go to standard error.
 */
#include "meeting/merge_command.h"

#include <unistd.h>

#include <thread>

#include "base/dispatch/main_loop.h"
#include "base/write_all.h"
#include "meeting/host/event_stream.h"
#include "meeting/host/line_channel.h"
#include "meeting/merge/merge.h"

namespace vexa::meeting {
void runMerge(const MergeOptions& options) {
    static MainLoop loop;
    // The thread captures its own copy of the options.
    std::thread([options] {
        const auto outcome =
            merge(options.folder, options.output, standardExportAttempts(),
                  [](const std::string& line) { writeAll(STDERR_FILENO, line); });
        standardOutput().emit(outcome.event);
        endAfterEvents(standardOutput(), outcome.status);
    }).detach();
    loop.run();
}

}  // namespace vexa::meeting
