/*
 * Turns the argument list into one Command value without touching files or printing. The first
 * argument picks the branch, and record and merge hand the rest to their own parser. Bad input
 * comes back as a UsageError value carrying its text.
 */
#include "meeting/command_line.h"

#include <algorithm>

#include "base/option_value.h"

namespace vexa::meeting {
namespace {

bool asksForHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

// "--help" is listed so that a near miss of it is judged as a lookalike too; the exact word has
// returned before matching starts.
const std::vector<std::string_view> recordOptions{"--sin-procesado", "--pistas",
                                                  "--microfono=", "--help"};

Command parseRecord(const std::vector<std::string>& operands) {
    std::vector<std::string> unknown;
    // Looked for before options are judged, so help wins even beside a mistyped option or without
    // a folder.
    if (std::any_of(operands.begin(), operands.end(), asksForHelp)) return HelpRequest{};
    for (const auto& operand : operands) {
        if (!operand.starts_with("--")) continue;
        const auto verdict = matchOption(operand, recordOptions);
        if (verdict.match == OptionMatch::lookalike) {
            // A nearest option ending in "=" gets NOMBRE appended, so the hint reads
            // "¿--microfono=NOMBRE?".
            return UsageError{
                "No conoce la opción " + operand + " (¿" + std::string(verdict.nearest) +
                (verdict.nearest.ends_with('=') ? "NOMBRE" : "") + "?). " + std::string(usageText)};
        }
        if (verdict.match == OptionMatch::unknown) unknown.push_back(operand);
    }
    // Only "--" marks an option here: "-x" would be taken as the folder.
    const auto folder = std::find_if(operands.begin(), operands.end(),
                                     [](const std::string& arg) { return !arg.starts_with("--"); });
    if (folder == operands.end()) return UsageError{};
    const auto given = [&](const char* option) {
        return std::find(operands.begin(), operands.end(), option) != operands.end();
    };
    return RecordOptions{*folder, !given("--sin-procesado"), given("--pistas"),
                         lastOptionValue(operands, "--microfono="), std::move(unknown)};
}

Command parseMerge(const std::vector<std::string>& operands) {
    if (std::any_of(operands.begin(), operands.end(), asksForHelp)) return HelpRequest{};
    // Options are not filtered out: "merge --pistas a" gives folder "--pistas" and output "a".
    if (operands.size() < 2) return UsageError{};
    return MergeOptions{operands[0], operands[1]};
}

}  // namespace

Command parseCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return UsageError{};
    if (asksForHelp(arguments[0])) return HelpRequest{};
    if (arguments[0] == "--version") return VersionRequest{};
    // Needs the emptiness check above: begin() + 1 is valid only with at least one argument.
    const std::vector<std::string> operands(arguments.begin() + 1, arguments.end());
    if (arguments[0] == "record") return parseRecord(operands);
    if (arguments[0] == "merge") return parseMerge(operands);
    if (arguments[0] == "microfonos") return MicrophonesOptions{};
    return UsageError{};
}

}  // namespace vexa::meeting
