/*
 * Lists the folder's parts once, tries to close each one still in fragments, and then checks that
 * the highest number leaves room for another. A part that cannot be closed only causes a note and
 * does not stop the recording; running out of numbers does.
 */
#include "meeting/recorder/folder_preparation.h"

#include <limits>

#include "media/m4a_fragments.h"
#include "media/regular_m4a.h"
#include "meeting/host/codes.h"
#include "meeting/host/failure_text.h"
#include "meeting/parts/part_names.h"

namespace vexa::meeting {
namespace {

void finishCrashedPart(const std::filesystem::path& part, EventSink& events) {
    // Parts that hold no fragments are passed over without a note.
    if (!media::holdsFragments(part)) return;
    const auto name = part.filename().string();
    if (const auto frames = media::makeRegularM4a(part, std::nullopt)) {
        note(events, codes::crashedPartClosed, "Cerró la parte que quedó abierta: " + name);
    } else {
        note(events, codes::crashedPartNotClosed,
             "No pudo cerrar la parte que quedó abierta (" + name +
                 "): " + describe(frames.error()));
    }
}

}  // namespace

std::optional<std::string> prepareFolderForRecording(const std::filesystem::path& folder,
                                                     EventSink& events) {
    const auto existing = parts(folder);
    for (const auto& part : existing) finishCrashedPart(part.url, events);
    // The list is sorted by number, so the last entry has the highest; an empty list, which an
    // unlistable folder also gives, passes.
    if (!existing.empty() && existing.back().number == std::numeric_limits<std::int64_t>::max()) {
        return "No se puede numerar otra parte en la carpeta: ya tiene " +
               existing.back().url.filename().string();
    }
    return std::nullopt;
}

}  // namespace vexa::meeting
