#pragma once

#include <cstdint>
#include <string>

namespace vexa {

// A failure reported by the system or a library: its own human-readable description and its
// numeric status (an errno, a libpulse or FFmpeg error code).
struct PlatformError {
    std::string description;
    std::int64_t code = 0;
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

}  // namespace vexa
