#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "meeting/host/event_stream.h"

namespace vexa::meeting {

// Readies a meeting folder for another recording, before anything is written into it. A part
// left in fragments by a recording that was killed becomes a regular part (its audio as it was
// on disk, in place, with a note); one that cannot be rewritten into a part holding all it holds
// stays as it is, with a note, for a later, better reader. Nothing already in the folder is
// ever overwritten or removed. Answers why the folder cannot take another recording, when it
// cannot: its highest part number has no successor.
std::optional<std::string> prepareFolderForRecording(const std::filesystem::path& folder,
                                                     EventSink& events);

}  // namespace vexa::meeting
