#include "base/option_value.h"

#include <algorithm>
#include <cctype>

namespace vexa {

std::string lastOptionValue(const std::vector<std::string>& arguments, std::string_view option) {
    std::string value;
    for (const auto& argument : arguments) {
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

std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const auto above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

constexpr std::size_t typoDistance = 2;

}  // namespace

OptionVerdict matchOption(std::string_view argument, const std::vector<std::string_view>& options) {
    const auto equals = argument.find('=');
    const auto name = argument.substr(0, equals);
    for (const auto option : options) {
        const bool takesValue = option.ends_with('=');
        if (takesValue ? argument.starts_with(option) : argument == option) {
            return {OptionMatch::known, {}};
        }
    }
    for (const auto option : options) {
        const auto optionName =
            option.ends_with('=') ? option.substr(0, option.size() - 1) : option;
        if (editDistance(lowered(name), lowered(optionName)) <= typoDistance) {
            return {OptionMatch::lookalike, option};
        }
    }
    return {OptionMatch::unknown, {}};
}

}  // namespace vexa
