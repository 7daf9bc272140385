#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_devices.h"

namespace vexa::mic {

inline constexpr std::string_view helpText =
    "Uso: vexa-mic [--microfono=NOMBRE] | vexa-mic --help | vexa-mic --version\n"
    "\n"
    "Transmite el micrófono con procesado de voz en la salida estándar, en trozos de muestras\n"
    "de 16 bits a 16000 Hz: 4 bytes de largo y 4 del número de transmisión (little-endian),\n"
    "luego las muestras. Órdenes en la entrada, una por línea: \"start [n]\" y \"stop\"; el fin\n"
    "de la entrada termina. Estado en la salida de errores: \"ready\", \"microfono <nombre>\",\n"
    "\"aviso ...\" y \"error ...\".\n"
    "  --microfono=NOMBRE  transmite ese micrófono (su nombre o su descripción) mientras esté;\n"
    "                      sin ella, PULSE_SOURCE o el predeterminado\n"
    "  --help, -h          muestra esta ayuda\n"
    "  --version           muestra la versión\n";

// What the command line asks of vexa-mic. `usageError` holds what was wrong, for an "error"
// status line: an option that looks like ours but is not. Other arguments are ignored.
struct Arguments {
    enum class Kind { stream, help, version, usageError } kind = Kind::stream;
    std::string usageError;
};
Arguments parseArguments(const std::vector<std::string>& arguments);

// The status lines that say which microphone is streamed: "microfono <name>", and an "aviso"
// when the chosen one (`chosen`, empty for none) is not there and the default is streamed.
std::vector<std::string> microphoneLines(const capture::DefaultDevices& devices,
                                         const std::string& chosen);

}  // namespace vexa::mic
