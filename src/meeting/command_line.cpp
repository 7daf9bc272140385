#include "meeting/command_line.h"

#include <algorithm>

#include "base/option_value.h"

namespace vexa::meeting {
namespace {

Command parseRecord(const std::vector<std::string>& operands) {
    const auto folder = std::find_if(operands.begin(), operands.end(),
                                     [](const std::string& arg) { return !arg.starts_with("--"); });
    if (folder == operands.end()) return UsageError{};
    const auto given = [&](const char* option) {
        return std::find(operands.begin(), operands.end(), option) != operands.end();
    };
    return RecordOptions{*folder, !given("--sin-procesado"), given("--pistas"),
                         lastOptionValue(operands, "--microfono=")};
}

Command parseMerge(const std::vector<std::string>& operands) {
    if (operands.size() < 2) return UsageError{};
    return MergeOptions{operands[0], operands[1]};
}

}  // namespace

Command parseCommandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return UsageError{};
    const std::vector<std::string> operands(arguments.begin() + 1, arguments.end());
    if (arguments[0] == "record") return parseRecord(operands);
    if (arguments[0] == "merge") return parseMerge(operands);
    if (arguments[0] == "microfonos") return MicrophonesOptions{};
    return UsageError{};
}

}  // namespace vexa::meeting
