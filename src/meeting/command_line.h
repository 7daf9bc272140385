#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::meeting {

inline constexpr std::string_view usageText =
    "Uso: vexa-meeting record <carpeta> [--sin-procesado] | vexa-meeting merge <carpeta> "
    "<salida.m4a> | vexa-meeting microfonos";

struct RecordOptions {
    std::string folder;
    bool voiceProcessing = true;
    bool tracks = false;     // --pistas: the microphone and the computer's sound kept apart too
    std::string microphone;  // chosen with --microfono=NOMBRE; empty: none chosen
};


struct MergeOptions {
    std::string folder;
    std::string output;
};

struct MicrophonesOptions {};

struct UsageError {};

using Command = std::variant<UsageError, RecordOptions, MergeOptions, MicrophonesOptions>;

// `arguments` without the program name. The command word is exact, with case. For record, the
// folder is the first operand not beginning with "--", "--sin-procesado" anywhere after the
// command turns voice processing off, "--pistas" keeps the tracks apart and
// "--microfono=NOMBRE" chooses the microphone; for merge,
// the folder and output are taken by position; microfonos takes nothing. Further arguments are
// ignored.
Command parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace vexa::meeting
