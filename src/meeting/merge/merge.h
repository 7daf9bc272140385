#pragma once

#include <functional>
#include <string>
#include <vector>

#include "meeting/host/event_stream.h"
#include "meeting/merge/export.h"

namespace vexa::meeting {

// What a merge ends with: its one event line and the exit status that follows it.
struct MergeOutcome {
    Event event;
    int status = 1;
};

// Joins the part files of `folder` that hold audio (media::readPart), in the order of their
// numbers, into `output`: a byte copy when one part is usable, whole and regular, the parts
// exported end to end otherwise. Parts that cannot be used are left out, and named in the
// `merged` event's "skipped"; a folder with nothing usable is an error. The output never
// replaces one of the parts, and no part is ever written to. The new output takes the output's
// name only once it is whole and read back holding audio: a failed or killed merge leaves an
// earlier output as it was.
// `partsChecked`, when given, runs after the parts were checked and before any is read again
// (where a test changes a part under the merge).
MergeOutcome merge(const std::string& folder, const std::string& output,
                   const std::vector<ExportAttempt>& attempts,
                   const std::function<void(const std::string&)>& diagnostic,
                   const std::function<void()>& partsChecked = {});

}  // namespace vexa::meeting
