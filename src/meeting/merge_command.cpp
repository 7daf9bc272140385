#include "meeting/merge_command.h"

#include <cstdlib>
#include <thread>

#include "meeting/event_stream.h"
#include "meeting/part_names.h"
#include "platform/dispatch/main_loop.h"

namespace vexa::meeting {
namespace {

// Joining parts needs the AAC reader; until it exists no part counts as readable audio.
[[noreturn]] void merge(const MergeOptions&) {
    fail(standardOutput(), "La reunión no tiene audio que se pueda leer");
}

}  // namespace

void runMerge(const MergeOptions& options) {
    auto& loop = *new platform::MainLoop();
    std::thread([options] { merge(options); }).detach();
    loop.run();
}

}  // namespace vexa::meeting
