/*
 * Tries a list of ways to join the parts, in order, until one succeeds. The list is a parameter,
 * so the loop knows nothing of how each join works.
 */
#include "meeting/merge/export.h"

#include "media/splice_join.h"

namespace vexa::meeting {

std::vector<ExportAttempt> standardExportAttempts() {
    return {{"copia", media::spliceJoin}, {"recodificación", media::reencodeJoin}};
}

std::optional<Failure> exportParts(const std::vector<std::filesystem::path>& parts,
                                   const std::filesystem::path& output,
                                   const std::vector<ExportAttempt>& attempts,
                                   const std::function<void(const std::string&)>& diagnostic) {
    // Returned as it is when the list is empty or every attempt is unsupported.
    Failure lastFailure = MeetingError("no hay cómo exportar el audio");
    for (const auto& attempt : attempts) {
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
        const auto result = attempt.join(parts, output);
        if (result.outcome == media::JoinOutcome::done) return std::nullopt;
        // Leaves lastFailure alone, so an earlier attempt's real error is not hidden by a later
        // one that does not apply.
        if (result.outcome == media::JoinOutcome::unsupported) continue;
        diagnostic(attempt.name + " falló: " + describe(result.error) + "\n");
        lastFailure = result.error;
    }
    return lastFailure;
}

}  // namespace vexa::meeting
