#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "base/freed_memory.h"
#include "base/library_output.h"
#include "base/write_all.h"
#include "meeting/command_line.h"
#include "meeting/host/codes.h"
#include "meeting/host/event_stream.h"
#include "meeting/host/line_channel.h"
#include "meeting/merge_command.h"
#include "meeting/microphones_command.h"
#include "meeting/record_command.h"

using namespace vexa::meeting;

namespace {

// Help and version are for a person at a terminal: plain text, not events.
[[noreturn]] void say(std::string_view text) {
    vexa::writeAll(STDOUT_FILENO, std::string(text));
    std::_Exit(0);
}

struct Dispatch {
    [[noreturn]] void operator()(const UsageError& error) const {
        fail(standardOutput(), codes::usage, error.message);
    }
    [[noreturn]] void operator()(const HelpRequest&) const { say(helpText); }
    [[noreturn]] void operator()(const VersionRequest&) const {
        say("vexa-meeting " VEXA_VERSION "\n");
    }
    [[noreturn]] void operator()(const RecordOptions& options) const { runRecord(options); }
    [[noreturn]] void operator()(const MergeOptions& options) const {
        // Every join opens an AAC encoder and decoders, about a megabyte of zeroed memory
        // between them, which the next join would otherwise fault in anew.
        vexa::keepFreedMemoryForReuse();
        runMerge(options);
    }
    [[noreturn]] void operator()(const MicrophonesOptions& options) const {
        runMicrophones(options);
    }
};

}  // namespace

int main(int argc, char** argv) {
    vexa::silenceLibrariesOnStandardError();
    standardOutput();  // the event stream and its writer thread exist before anything can emit
    // A host that stops reading costs us event lines, never the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::visit(Dispatch{}, parseCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
}
