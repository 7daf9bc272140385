#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vexa::meeting {

// The `code` of every note and error: a stable word a host can act on, whatever the Spanish text
// says and whichever sound server backend found the cause. docs/host-protocol.md lists each,
// with what a host should do; a test keeps that list and this one the same.
namespace codes {

// Notes: the recording goes on.
inline constexpr std::string_view recording = "grabando";
inline constexpr std::string_view tracks = "pistas";
inline constexpr std::string_view computerRecorded = "graba-computador";
inline constexpr std::string_view computerNotRecorded = "sin-computador";
inline constexpr std::string_view outputNotRecorded = "salida-sin-grabar";
inline constexpr std::string_view microphoneChanged = "microfono-cambiado";
inline constexpr std::string_view chosenMicrophoneMissing = "microfono-elegido-ausente";
inline constexpr std::string_view outputChanged = "salida-cambiada";
inline constexpr std::string_view configurationChanged = "configuracion-cambiada";
inline constexpr std::string_view newPart = "otra-parte";
inline constexpr std::string_view engineStopped = "grabacion-detenida";
inline constexpr std::string_view noAudio = "sin-audio";
inline constexpr std::string_view cannotGoOn = "no-pudo-seguir";
inline constexpr std::string_view diskFull = "disco-lleno";
inline constexpr std::string_view notSaved = "no-pudo-guardar";
inline constexpr std::string_view rescued = "carpeta-rescate";
inline constexpr std::string_view crashedPartClosed = "parte-cerrada";
inline constexpr std::string_view crashedPartNotClosed = "parte-sin-cerrar";
inline constexpr std::string_view folderMadeAgain = "carpeta-recreada";
inline constexpr std::string_view unknownOption = "opcion-desconocida";
// Errors.
inline constexpr std::string_view usage = "uso";
inline constexpr std::string_view folderNotMade = "carpeta-no-creada";
inline constexpr std::string_view folderRefuses = "carpeta-sin-escritura";
inline constexpr std::string_view folderTaken = "carpeta-ocupada";
inline constexpr std::string_view noPartNumber = "sin-numeros";
inline constexpr std::string_view noServer = "sin-servidor";
inline constexpr std::string_view serverRefuses = "servidor-sin-permiso";
inline constexpr std::string_view noMicrophone = "sin-microfono";
inline constexpr std::string_view cannotRecord = "no-pudo-grabar";
inline constexpr std::string_view microphoneSilent = "microfono-mudo";
inline constexpr std::string_view stalled = "atascada";
inline constexpr std::string_view nothingSaved = "nada-guardado";
inline constexpr std::string_view microphonePermission = "microfono-sin-permiso";
inline constexpr std::string_view microphonesNotListed = "microfonos-no-listados";
inline constexpr std::string_view outputIsAPart = "salida-es-parte";
inline constexpr std::string_view nothingToMerge = "sin-audio-legible";
inline constexpr std::string_view mergeFailed = "union-fallida";

inline constexpr std::array notes{
    recording,         tracks,        computerRecorded,        computerNotRecorded,
    outputNotRecorded, microphoneChanged, chosenMicrophoneMissing, outputChanged,
    configurationChanged, newPart,    engineStopped,           noAudio,
    cannotGoOn,        diskFull,      notSaved,                rescued,
    crashedPartClosed, crashedPartNotClosed, folderMadeAgain,  unknownOption,
};
inline constexpr std::array errors{
    usage,          folderNotMade, folderRefuses,  folderTaken,          noPartNumber,
    noServer,       serverRefuses, noMicrophone,   cannotRecord,         microphoneSilent,
    stalled,        nothingSaved,  microphonePermission, microphonesNotListed, outputIsAPart,
    nothingToMerge, mergeFailed,
};

}  // namespace codes

// A text for the host with its code.
struct Said {
    std::string_view code;
    std::string text;
};

// The code of a failure to reach the sound server that a host acts on the same way whatever was
// being done (no server, a server that refuses us), else `otherwise`.
std::string_view serverCauseCode(const PlatformError& cause, std::string_view otherwise);

}  // namespace vexa::meeting
