#include "meeting/part_seconds.h"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/audio_format.h"

namespace vexa::meeting {
namespace {

// 2^63: the first frame count a signed 64-bit integer cannot hold.
constexpr double frameCountLimit = 9223372036854775808.0;

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

}  // namespace

double partSecondsFrom(const char* text) {
    if (text == nullptr || *text == '\0' || std::strchr(" \t\n\v\f\r", *text) != nullptr) {
        return defaultPartSeconds;
    }
    char* end = nullptr;
    const double value = strtod_l(text, &end, cLocale());
    if (*end != '\0' || !(value > 0)) return defaultPartSeconds;
    // inf, 1e300 and the like have no frame count; they are as unusable as any other bad value.
    if (!(value * audio::speechRate < frameCountLimit)) return defaultPartSeconds;
    return value;
}

}  // namespace vexa::meeting
