#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::meeting {

inline constexpr std::string_view usageText =
    "Uso: vexa-meeting record <carpeta> [--sin-procesado] [--pistas] [--microfono=NOMBRE] | "
    "vexa-meeting merge <carpeta> <salida.m4a> | vexa-meeting microfonos | vexa-meeting --help | "
    "vexa-meeting --version";

// What --help prints on standard output: every command, option and variable.
inline constexpr std::string_view helpText =
    "Uso:\n"
    "  vexa-meeting record <carpeta> [--sin-procesado] [--pistas] [--microfono=NOMBRE]\n"
    "  vexa-meeting merge <carpeta> <salida.m4a>\n"
    "  vexa-meeting microfonos\n"
    "  vexa-meeting [record | merge] --help | -h\n"
    "  vexa-meeting --version\n"
    "\n"
    "record      graba la reunión en partes numeradas (parte-0001.m4a...) dentro de <carpeta>,\n"
    "            que crea si falta; termina con una línea \"stop\" en la entrada, el fin de la\n"
    "            entrada, SIGINT, SIGTERM o SIGHUP\n"
    "  --sin-procesado     graba el micrófono tal como llega, sin procesado de voz\n"
    "  --pistas            guarda también el micrófono y el sonido del computador por\n"
    "                      separado, en pistas/microfono y pistas/computador\n"
    "  --microfono=NOMBRE  graba ese micrófono (su nombre o su descripción, como los da\n"
    "                      microfonos) mientras esté; sin ella, PULSE_SOURCE o el predeterminado\n"
    "merge       une las partes de <carpeta>, en orden, en <salida.m4a>\n"
    "microfonos  da un evento \"microphone\" por cada micrófono del servidor de sonido\n"
    "--help, -h  muestra esta ayuda, también tras record o merge (una carpeta llamada -h se\n"
    "            da como ./-h)\n"
    "--version   muestra la versión\n"
    "\n"
    "Informa con una línea JSON por evento en la salida estándar.\n"
    "Variables: VEXA_PART_SECONDS (segundos por parte, 60 si no), VEXA_SOLO_COMPUTADOR (el\n"
    "micrófono queda en silencio), VEXA_AUDIO (pipewire o pulse), XDG_DATA_HOME (donde van las\n"
    "partes que la carpeta no acepta).\n";

struct RecordOptions {
    std::string folder;
    bool voiceProcessing = true;
    bool tracks = false;     // --pistas: the microphone and the computer's sound kept apart too
    std::string microphone;  // chosen with --microfono=NOMBRE; empty: none chosen
    std::vector<std::string> unknownOptions;  // "--" options nothing like ours, ignored
};


struct MergeOptions {
    std::string folder;
    std::string output;
};

struct MicrophonesOptions {};

// `message` is the usage text, or what was wrong followed by it.
struct UsageError {
    std::string message = std::string(usageText);
};
struct HelpRequest {};
struct VersionRequest {};

using Command = std::variant<UsageError, RecordOptions, MergeOptions, MicrophonesOptions,
                             HelpRequest, VersionRequest>;

// `arguments` without the program name. The command word is exact, with case; "--help" or "-h"
// in its place, or anywhere after record or merge, asks for the help (a folder named "-h" is
// given as "./-h"), "--version" in its place for the version. For record, the folder is the
// first operand not beginning with "--", "--sin-procesado" anywhere after the command turns
// voice processing off, "--pistas" keeps the tracks apart, "--microfono=NOMBRE" chooses the
// microphone; an option that looks like one of these but is not (a typo, "--microfono" without
// "=") is a usage error, and one like none of them is ignored. For merge, the folder and output
// are taken by position; microfonos takes nothing. Further arguments are ignored.
Command parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace vexa::meeting
