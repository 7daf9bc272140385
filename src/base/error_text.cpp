/*
 * Turns a PlatformError into text in Spanish and into a coarse Cause. Words are sought first in
 * the error itself and then in a fixed table keyed by source and code; describeError falls back to
 * the library's description when both are silent, and appends the code. causeOf looks at the
 * source and the code alone, so an error's wording never changes its Cause. Nothing here keeps
 * state: the table is constant.
 */
#include "base/error_text.h"

#include <array>
#include <cerrno>
#include <cstdint>

namespace vexa {
namespace {

// Source and code form the key together, since a number means different things from different
// sources: 1 is accessDenied for pulse, but EPERM for system on Linux.
struct Description {
    ErrorSource source;
    std::int64_t code;
    const char* text;
};

// libpulse's codes (pulse/def.h).
enum PulseCode : std::int64_t {
    accessDenied = 1,
    noEntity = 5,
    connectionRefused = 6,
    timeout = 8,
    connectionTerminated = 11,
    killed = 12,
    notSupported = 19,
};

// Searched from the top, so the first row that matches both source and code wins. The array's size
// is deduced from the rows. A code with no row here, and no words of its own, leaves
// spanishDescription empty.
constexpr std::array descriptions{
    Description{ErrorSource::system, ENOSPC, "no queda espacio en el disco"},
    Description{ErrorSource::system, EDQUOT, "se acabó la cuota de disco"},
    Description{ErrorSource::system, EACCES, "no hay permiso"},
    Description{ErrorSource::system, EPERM, "no hay permiso"},
    Description{ErrorSource::system, EROFS, "el sistema de archivos es de solo lectura"},
    Description{ErrorSource::system, EIO, "error de entrada o salida del disco"},
    Description{ErrorSource::system, EISDIR, "es una carpeta"},
    Description{ErrorSource::system, ENOTDIR, "no es una carpeta"},
    Description{ErrorSource::system, ENOENT, "no existe el archivo o la carpeta"},
    Description{ErrorSource::system, EFBIG, "el archivo es demasiado grande"},
    // Causes a recording's folder or files can meet, which the system says in English.
    Description{ErrorSource::system, ENAMETOOLONG, "el nombre es demasiado largo"},
    Description{ErrorSource::system, ELOOP, "hay demasiados enlaces en el camino"},
    Description{ErrorSource::system, EEXIST, "ya existe"},
    Description{ErrorSource::system, EBUSY, "está ocupado"},
    Description{ErrorSource::system, EMFILE, "hay demasiados archivos abiertos"},
    Description{ErrorSource::system, ENOMEM, "no queda memoria"},
    Description{ErrorSource::system, ENOSYS, "el audio está en una forma que no se puede leer"},
    Description{ErrorSource::system, EINVAL, "el valor no es válido"},
    Description{ErrorSource::pulse, accessDenied, "el servidor de sonido no da permiso"},
    Description{ErrorSource::pulse, noEntity, "el servidor de sonido no tiene ese dispositivo"},
    Description{ErrorSource::pulse, connectionRefused, "no hay servidor de sonido"},
    Description{ErrorSource::pulse, timeout, "el servidor de sonido no contesta"},
    Description{ErrorSource::pulse, connectionTerminated, "se fue el servidor de sonido"},
    Description{ErrorSource::pulse, killed, "el servidor de sonido cerró la grabación"},
    Description{ErrorSource::pulse, notSupported, "el servidor de sonido no lo permite"},
    Description{ErrorSource::pipeWire, EACCES, "el servidor de sonido no da permiso"},
    Description{ErrorSource::pipeWire, ENODEV, "el servidor de sonido no tiene ese dispositivo"},
    Description{ErrorSource::pipeWire, ECONNREFUSED, "no hay servidor de sonido"},
    Description{ErrorSource::pipeWire, ETIMEDOUT, "el servidor de sonido no contesta"},
    Description{ErrorSource::pipeWire, EPIPE, "se fue el servidor de sonido"},
};

// The four characters of a code whose bytes, most significant first, are all printable.
std::optional<std::string> fourCharacters(std::int64_t status) {
    // Keeps the low 32 bits; a negative status is read as its two's complement pattern, so -1
    // becomes 0xFFFFFFFF and fails the printable check.
    const auto low = static_cast<std::uint32_t>(status);
    std::string characters;
    // Shifts of 24, 16, 8 and 0 take the bytes from the top down: 0x666D743F reads "fmt?".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((low >> shift) & 0xFF);
        // One byte outside the printable ASCII range rejects the whole code. Small numbers stop at
        // the first step: 22 has a zero top byte.
        if (byte < 0x20 || byte > 0x7E) return std::nullopt;
        characters += static_cast<char>(byte);
    }
    return characters;
}

}  // namespace

std::optional<std::string> spanishDescription(const PlatformError& error) {
    // Words set where the error was made take precedence over the table's row for the same code.
    if (!error.words.empty()) return error.words;
    for (const auto& description : descriptions) {
        if (description.source == error.source && description.code == error.code) {
            return description.text;
        }
    }
    return std::nullopt;
}

// The source is checked before the code because the numbers overlap: 6 is connectionRefused for
// pulse, but another error altogether as an errno. Errors from own and library come out as other,
// whatever their code.
Cause causeOf(const PlatformError& error) {
    const auto source = error.source;
    const auto code = error.code;
    if (source == ErrorSource::pulse) {
        if (code == connectionRefused) return Cause::noServer;
        if (code == accessDenied) return Cause::serverRefuses;
    } else if (source == ErrorSource::pipeWire) {
        if (code == ECONNREFUSED) return Cause::noServer;
        if (code == EACCES) return Cause::serverRefuses;
    } else if (source == ErrorSource::system) {
        if (code == ENOSPC || code == EDQUOT) return Cause::diskFull;
        // ENOTDIR is among these because makeFolders reports it when a plain file stands where a
        // folder is needed.
        if (code == EROFS || code == EACCES || code == EPERM || code == ENOTDIR) {
            return Cause::folderRefuses;
        }
    }
    return Cause::other;
}

// The library's name for the code, when there is one, ends the choice, so the name and the four
// characters never appear together. An own code of 0x666D743F gives "código 1718449215 'fmt?'".
std::string errorCode(const PlatformError& error) {
    std::string text = "código " + std::to_string(error.code);
    if (!error.codeName.empty()) return text + " (" + error.codeName + ")";
    if (error.source == ErrorSource::own) {
        if (const auto characters = fourCharacters(error.code)) {
            return text + " '" + *characters + "'";
        }
    }
    return text;
}

// A system ENOSPC without words or a code name gives "no queda espacio en el disco, código 28" on
// Linux.
std::string describeError(const PlatformError& error) {
    return spanishDescription(error).value_or(error.description) + ", " + errorCode(error);
}

}  // namespace vexa
