#include "meeting/host/failure_text.h"

#include "base/error_text.h"

namespace vexa::meeting {

std::string code(std::int64_t status) {
    std::string text = "código " + std::to_string(status);
    const auto low = static_cast<std::uint32_t>(status);
    std::string fourChars;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((low >> shift) & 0xFF);
        if (byte < 0x20 || byte > 0x7E) return text;
        fourChars += static_cast<char>(byte);
    }
    return text + " '" + fourChars + "'";
}

std::string describe(const MeetingError& error) { return error.message(); }

std::string describe(const PlatformError& error) { return describeError(error); }

std::string describe(const Failure& failure) {
    return std::visit([](const auto& error) { return describe(error); }, failure);
}

}  // namespace vexa::meeting
