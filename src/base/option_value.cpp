/*
 * Picks option values out of an argument list, and sorts an argument into known, lookalike or
 * unknown by exact match first and edit distance second.
 */
#include "base/option_value.h"

#include <algorithm>
#include <cctype>

#include "base/edit_distance.h"

namespace vexa {

std::string lastOptionValue(const std::vector<std::string>& arguments, std::string_view option) {
    std::string value;
    for (const auto& argument : arguments) {
        // No early exit, so a later match replaces an earlier one: for "--n=", the arguments
        // "--n=1" and "--n=2" give "2".
        if (argument.starts_with(option)) value = argument.substr(option.size());
    }
    return value;
}

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

constexpr std::size_t typoDistance = 2;

}  // namespace

OptionVerdict matchOption(std::string_view argument, const std::vector<std::string_view>& options) {
    const auto equals = argument.find('=');
    // Without "=", equals is npos and the name is the whole argument.
    const auto name = argument.substr(0, equals);
    for (const auto option : options) {
        const bool takesValue = option.ends_with('=');
        if (takesValue ? argument.starts_with(option) : argument == option) {
            return {OptionMatch::known, {}};
        }
    }
    // Runs only after every exact match has failed, so a known option is never taken for a typo of
    // a similar one.
    for (const auto option : options) {
        const auto optionName =
            option.ends_with('=') ? option.substr(0, option.size() - 1) : option;
        // "--OUT" against "--out=" compares "--out" with itself: distance 0, hence a lookalike
        // that lacks its "=".
        if (editDistance(lowered(name), lowered(optionName)) <= typoDistance) {
            return {OptionMatch::lookalike, option};
        }
    }
    return {OptionMatch::unknown, {}};
}

}  // namespace vexa
