#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// The value of the last of `arguments` written as `option` followed by it ("--name=" then the
// value, with "=" so that a parser that takes the first argument without "--" skips it); empty
// when there is none.
std::string lastOptionValue(const std::vector<std::string>& arguments, std::string_view option);

}  // namespace vexa
