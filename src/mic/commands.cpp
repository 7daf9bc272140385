/*
 * Parses the host's command lines and picks the microphone at startup. A line is split into words,
 * the first selects the command, and the second, for "start", goes through the stream number
 * parser. Unknown commands yield nothing, which main skips, while a bad number still starts a
 * stream.
 */
#include "mic/commands.h"

#include <charconv>
#include <vector>

#include "base/option_value.h"
#include "capture/microphone_choice.h"

namespace vexa::mic {
namespace {

// The views point into `line`, which must outlive them. Runs of spaces give no empty words; a tab
// does not split, so "start<tab>7" is one word and no command.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < line.size()) {
        const auto end = line.find(' ', start);
        const auto word = line.substr(start, end == std::string_view::npos ? line.size() - start
                                                                           : end - start);
        if (!word.empty()) out.push_back(word);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::uint32_t> parseStreamNumber(std::string_view word) {
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    if (word.empty()) return std::nullopt;
    // Digits only from here, so a second sign as in "+-5" is refused and from_chars can fail only
    // on overflow, as with 4294967296.
    for (const char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    if (result.ec != std::errc{} || result.ptr != word.data() + word.size()) return std::nullopt;
    if (negative && value != 0) return std::nullopt;
    return value;
}

std::optional<MicCommand> parseCommand(std::string_view line) {
    const auto parts = words(line);
    if (parts.empty()) return std::nullopt;
    if (parts[0] == "stop") return MicCommand{MicCommand::Kind::stop};
    if (parts[0] != "start") return std::nullopt;
    // "start -5" and "start x" both become stream 1; words after the second are ignored.
    const auto number = parts.size() > 1 ? parseStreamNumber(parts[1]) : std::nullopt;
    return MicCommand{MicCommand::Kind::start, number.value_or(1)};
}

}  // namespace vexa::mic

namespace vexa::mic {

std::string chosenMicrophone(const std::vector<std::string>& arguments, const char* pulseSource) {
    return capture::microphoneChoice(lastOptionValue(arguments, "--microfono="), pulseSource);
}

}  // namespace vexa::mic
