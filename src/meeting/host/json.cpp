/*
 * Encodes strings, numbers and string arrays as JSON text for event values. Strings are checked as
 * UTF-8 once, as a whole, so that escaping can then go byte by byte.
 */
#include "meeting/host/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "meeting/host/unicode.h"

namespace vexa::meeting {
namespace {

void appendEscaped(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        char escape[7];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out += escape;
    } else {
        out += c;
    }
}

}  // namespace

std::string json(std::string_view text) {
    if (!isValidUtf8(text)) return "\"\"";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) appendEscaped(out, c);
    out += '"';
    return out;
}

std::string json(double value, int decimals) {
    if (!std::isfinite(value)) value = 0.0;
    // to_chars formats like printf's %.Nf in the C locale, without consulting the process locale.
    char buffer[400];
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 89 decimals.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) return "0";  // only for absurd decimal counts
    return std::string(buffer, result.ptr);
}

std::string json(const std::vector<std::string>& texts) {
    std::string array = "[";
    for (const auto& text : texts) {
        // Even an empty text adds two quotes, so a size above 1 means an element is already there.
        if (array.size() > 1) array += ',';
        array += json(text);
    }
    return array + "]";
}

}  // namespace vexa::meeting
