#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace vexa {

// Whose code an error carries, which says what the code means.
enum class ErrorSource {
    own,     // ours: the description is already the text for a person
    system,  // an errno
    pulse,   // a libpulse PA_ERR_* code
    pipeWire,  // an errno, as libpipewire and our PipeWire backend report the sound server's
    ffmpeg,  // an FFmpeg status, negated: an errno, or one of FFmpeg's tags
};

// A failure reported by the system or a library: its own human-readable description and its
// numeric status, and where the status comes from.
struct PlatformError {
    std::string description;
    std::int64_t code = 0;
    ErrorSource source = ErrorSource::own;
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// Errors are values. What makes or reads something answers a Result: the thing, or the error
// that kept it from being made (`tl::unexpected(error)`). What only acts answers
// std::optional<PlatformError>, empty when it succeeded. Nothing throws across a layer.
template <typename T>
using Result = tl::expected<T, PlatformError>;

}  // namespace vexa
