#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::mic {

struct MicCommand {
    enum class Kind { start, stop } kind;
    std::uint32_t session = 0;  // for start
};

// A line from the host: "start [number]" or "stop", words split at spaces only. Anything else is
// no command. A missing or unreadable number is 1.
std::optional<MicCommand> parseCommand(std::string_view line);

// An unsigned 32-bit decimal number with an optional sign ("-0" is 0); absent otherwise.
std::optional<std::uint32_t> parseStreamNumber(std::string_view word);

// The microphone chosen on the command line with --microfono=NOMBRE (the last one counts), else
// by PULSE_SOURCE (`pulseSource`, null when unset), as for every libpulse program; else empty.
std::string chosenMicrophone(const std::vector<std::string>& arguments, const char* pulseSource);

}  // namespace vexa::mic
