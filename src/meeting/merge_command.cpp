#include "meeting/merge_command.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "meeting/event_stream.h"
#include "meeting/merge/merge.h"
#include "platform/dispatch/main_loop.h"

namespace vexa::meeting {
namespace {

void writeToStandardError(const std::string& line) {
    std::size_t offset = 0;
    while (offset < line.size()) {
        const auto written = ::write(STDERR_FILENO, line.data() + offset, line.size() - offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        offset += static_cast<std::size_t>(written);
    }
}

}  // namespace

void runMerge(const MergeOptions& options) {
    static platform::MainLoop loop;
    std::thread([options] {
        const auto outcome = merge(options.folder, options.output, standardExportAttempts(),
                                   writeToStandardError);
        standardOutput().emit(outcome.event);
        std::_Exit(outcome.status);
    }).detach();
    loop.run();
}

}  // namespace vexa::meeting
