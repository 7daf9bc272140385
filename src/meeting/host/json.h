#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexa::meeting {

// A JSON string literal for `text`. Quote, backslash and control characters are escaped; the
// solidus and every non-ASCII character stay as they are. Text that is not valid UTF-8 gives the
// empty literal, so an event line is always valid JSON.
std::string json(std::string_view text);

// A JSON number with exactly `decimals` digits after the full stop, whatever the process locale.
// NaN and infinities, which JSON cannot carry, are written as zero.
std::string json(double value, int decimals);

// A JSON array of string literals, as json() writes each.
std::string json(const std::vector<std::string>& texts);

}  // namespace vexa::meeting
