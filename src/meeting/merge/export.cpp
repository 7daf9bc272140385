/*
 * Tries each way of joining the parts in order until one succeeds, keeping the latest real failure
 * for the caller.
 */
#include "meeting/merge/export.h"

#include "platform/splice_join.h"

namespace vexa::meeting {

std::vector<ExportAttempt> standardExportAttempts() {
    return {{"copia", platform::spliceJoin}, {"recodificación", platform::reencodeJoin}};
}

std::optional<Failure> exportParts(const std::vector<std::filesystem::path>& parts,
                                   const std::filesystem::path& output,
                                   const std::vector<ExportAttempt>& attempts,
                                   const std::function<void(const std::string&)>& diagnostic) {
    // Returned when there are no attempts or all of them are unsupported.
    Failure lastFailure = MeetingError("no hay cómo exportar el audio");
    for (const auto& attempt : attempts) {
        std::error_code ignored;
        // A missing output is no error here, and a failed removal does not stop the attempt.
        std::filesystem::remove(output, ignored);
        const auto result = attempt.join(parts, output);
        if (result.outcome == platform::JoinOutcome::done) return std::nullopt;
        // Leaves lastFailure alone, so an earlier attempt's error is still the one returned.
        if (result.outcome == platform::JoinOutcome::unsupported) continue;
        diagnostic(attempt.name + " falló: " + describe(result.error) + "\n");
        lastFailure = result.error;
    }
    return lastFailure;
}

}  // namespace vexa::meeting
