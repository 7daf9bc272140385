#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace vexa {

// A failure reported by the system or a library: its own human-readable description and its
// numeric status (an errno, a libpulse or FFmpeg error code).
struct PlatformError {
    std::string description;
    std::int64_t code = 0;
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// Errors are values. What makes or reads something answers a Result: the thing, or the error
// that kept it from being made (`tl::unexpected(error)`). What only acts answers
// std::optional<PlatformError>, empty when it succeeded. Nothing throws across a layer.
template <typename T>
using Result = tl::expected<T, PlatformError>;

}  // namespace vexa
