#pragma once

namespace vexa::meeting {

constexpr double defaultPartSeconds = 60;

// The part length from the text of VEXA_PART_SECONDS (null when unset): a C-locale decimal or
// hexadecimal number that fills the whole text, with no leading white space, greater than 0 and
// small enough that its frame count at 16 kHz is a finite signed 64-bit number. Anything else
// gives the default of 60 seconds.
double partSecondsFrom(const char* text);

}  // namespace vexa::meeting
