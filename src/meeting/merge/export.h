#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/media_join.h"
#include "meeting/host/failure_text.h"

namespace vexa::meeting {

// One way of writing the joined parts, tried in turn: its name starts its line on standard
// error when it fails.
struct ExportAttempt {
    std::string name;
    std::function<media::JoinResult(const std::vector<std::filesystem::path>& parts,
                                       const std::filesystem::path& output)>
        join;
};

// Copying the packets through first, keeping the audio exactly as recorded; encoding anew only
// when that cannot be done.
std::vector<ExportAttempt> standardExportAttempts();

// Writes `parts` joined end to end to `output` with the first attempt that succeeds. Every
// attempt starts from a removed output. A failed attempt writes "<name> falló: <error>" through
// `diagnostic`; an attempt that cannot handle these parts is passed over in silence. Answers
// the last failure when none succeeded.
std::optional<Failure> exportParts(const std::vector<std::filesystem::path>& parts,
                                   const std::filesystem::path& output,
                                   const std::vector<ExportAttempt>& attempts,
                                   const std::function<void(const std::string&)>& diagnostic);

}  // namespace vexa::meeting
