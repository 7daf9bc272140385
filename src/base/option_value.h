#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// The value of the last of `arguments` written as `option` followed by it ("--name=" then the
// value, with "=" so that a parser that takes the first argument without "--" skips it); empty
// when there is none.
std::string lastOptionValue(const std::vector<std::string>& arguments, std::string_view option);

// What an argument beginning with "--" is to a program whose options are `options`, each written
// "--name", or "--name=" when it takes a value.
enum class OptionMatch {
    known,
    // Close to one of ours but not it: a letter or two off, another case, or a value option
    // without its "=". A typo must not record something else without a word.
    lookalike,
    unknown,  // nothing like ours: left alone, as options of newer versions are
};
struct OptionVerdict {
    OptionMatch match;
    std::string_view nearest;  // the option it looks like, for lookalike
};
OptionVerdict matchOption(std::string_view argument, const std::vector<std::string_view>& options);

}  // namespace vexa
