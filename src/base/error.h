#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace vexa {

// Whose code an error carries, which says what the code means.
enum class ErrorSource {
    own,       // ours: the description is already the text for a person
    system,    // an errno
    pulse,     // a libpulse PA_ERR_* code
    pipeWire,  // an errno, as libpipewire and our PipeWire backend report the sound server's
    library,   // a library's own code, which the backend that met it names and words
};

// A failure reported by the system or a library: its own human-readable description and its
// numeric status, and where the status comes from. The backend whose library's code it is may
// say, where it makes the error, our words for the cause (when it is one a user meets) and the
// library's name for the code.
struct PlatformError {
    std::string description;
    std::int64_t code = 0;
    ErrorSource source = ErrorSource::own;
    std::string words{};
    std::string codeName{};
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// Errors are values. What makes or reads something answers a Result: the thing, or the error
// that kept it from being made (`tl::unexpected(error)`). What only acts answers
// std::optional<PlatformError>, empty when it succeeded. Nothing throws across a layer.
template <typename T>
using Result = tl::expected<T, PlatformError>;

}  // namespace vexa
