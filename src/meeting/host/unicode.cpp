/*
 * Validates, trims and compares UTF-8 text with utf8proc. Validation and trimming share one
 * decoder, which records where each code point starts and how many bytes it takes, so trimming
 * cuts only between whole characters. Comparison normalises both texts to NFC first.
 */
#include "meeting/host/unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vexa::meeting {
namespace {

struct CodePoint {
    utf8proc_int32_t value;
    std::size_t offset;
    std::size_t length;
};

// Splits the text into code points; false if it is not valid UTF-8.
bool decode(std::string_view text, std::vector<CodePoint>& out) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        utf8proc_int32_t value = 0;
        const auto length = utf8proc_iterate(bytes + offset,
                                             static_cast<utf8proc_ssize_t>(text.size() - offset),
                                             &value);
        // utf8proc reports a malformed sequence as a negative length; stopping here also keeps the
        // loop from standing still.
        if (length <= 0 || value < 0) return false;
        out.push_back({value, offset, static_cast<std::size_t>(length)});
        offset += static_cast<std::size_t>(length);
    }
    return true;
}

bool isSpace(utf8proc_int32_t value) {
    return value == '\t' || utf8proc_category(value) == UTF8PROC_CATEGORY_ZS;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::vector<CodePoint> points;
    return decode(text, points);
}

std::string_view trimSpaces(std::string_view text) {
    std::vector<CodePoint> points;
    if (!decode(text, points)) return text;
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && isSpace(points[first].value)) ++first;
    while (last > first && isSpace(points[last - 1].value)) --last;
    if (first == last) return text.substr(0, 0);
    const auto begin = points[first].offset;
    // For a no-break space (two bytes), "stop" and a space, begin is 2 and end is 5 + 1 = 6, which
    // leaves the four bytes of "stop". The result is a view into the caller's text.
    const auto end = points[last - 1].offset + points[last - 1].length;
    return text.substr(begin, end - begin);
}

bool sameText(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Equal bytes were accepted above, so an invalid text can only differ here.
    if (!isValidUtf8(a) || !isValidUtf8(b)) return false;
    const auto composed = [](std::string_view text) {
        const std::string copy(text);  // utf8proc wants a terminated string
        std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> nfc(
            utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(copy.c_str())), &std::free);
        // utf8proc_NFC gives null when it fails, and the text is then compared as it came. Its
        // result is allocated with malloc, hence the free deleter.
        return nfc ? std::string(reinterpret_cast<const char*>(nfc.get())) : copy;
    };
    return composed(a) == composed(b);
}

}  // namespace vexa::meeting
