#pragma once

#include <string_view>

namespace vexa::meeting {

// Whole text is well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or
// code points past U+10FFFF.
bool isValidUtf8(std::string_view text);

// The text without the tabs and Unicode space separators (category Zs) at either end. Text that is
// not valid UTF-8 comes back unchanged.
std::string_view trimSpaces(std::string_view text);

// Whether two texts are the same characters once composed alike (canonical equivalence): a
// decomposed "é" equals the precomposed one. Text that is not valid UTF-8 is compared as bytes.
bool sameText(std::string_view a, std::string_view b);

}  // namespace vexa::meeting
