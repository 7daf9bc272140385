/*
 * Checks two readings of a PlatformError: the sentence describeError makes of it, and the Cause
 * that causeOf sorts it into. Each test walks a table of errors built by hand, so no real disk or
 * sound server takes part. In both readings a code counts only together with its source, because
 * libraries reuse the same small numbers. The two are separate mappings: ENOENT has a Spanish
 * sentence of its own and still sorts as Cause::other.
 */
#include "base/error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace vexa {
namespace {

// The sentence is a wording, then the code, then a name for the code where there is one. A known
// pair of code and source gives the Spanish wording. A library error that brings its own wording
// shows that in place of the description; when that wording is empty, as for "End of file", the
// description stands.
TEST(ErrorText, GivesOurWordsForTheCausesAUserMeetsAndTheLibrarysForTheRest) {
    // What follows the number depends on the row. 1718449215 is 0x666D743F, the bytes of the
    // characters f, m, t and ?, so it ends in 'fmt?'. A library code that comes with a name gets
    // it in parentheses, and 1414549496, which comes without one, ends at the number.
    const struct {
        // An error built without a source must not be worded as a system one: EINVAL with our own
        // description keeps that description, while EINVAL from ErrorSource::system becomes "el
        // valor no es válido".
        PlatformError error;
        // The number is written out here while the error takes the errno macro, so these texts
        // hold where EDQUOT is 122 and ELOOP is 40, as on Linux.
        const char* text;
    } cases[] = {
        {{"No space left on device", ENOSPC, ErrorSource::system},
         "no queda espacio en el disco, código 28"},
        {{"Disk quota exceeded", EDQUOT, ErrorSource::system},
         "se acabó la cuota de disco, código 122"},
        {{"Permission denied", EACCES, ErrorSource::system}, "no hay permiso, código 13"},
        {{"Operation not permitted", EPERM, ErrorSource::system}, "no hay permiso, código 1"},
        {{"Read-only file system", EROFS, ErrorSource::system},
         "el sistema de archivos es de solo lectura, código 30"},
        {{"Input/output error", EIO, ErrorSource::system},
         "error de entrada o salida del disco, código 5"},
        {{"Is a directory", EISDIR, ErrorSource::system}, "es una carpeta, código 21"},
        {{"Not a directory", ENOTDIR, ErrorSource::system}, "no es una carpeta, código 20"},
        {{"No such file or directory", ENOENT, ErrorSource::system},
         "no existe el archivo o la carpeta, código 2"},
        {{"File too large", EFBIG, ErrorSource::system},
         "el archivo es demasiado grande, código 27"},
        // Said in English before.
        {{"File name too long", ENAMETOOLONG, ErrorSource::system},
         "el nombre es demasiado largo, código 36"},
        {{"Too many levels of symbolic links", ELOOP, ErrorSource::system},
         "hay demasiados enlaces en el camino, código 40"},
        {{"File exists", EEXIST, ErrorSource::system}, "ya existe, código 17"},
        {{"Device or resource busy", EBUSY, ErrorSource::system}, "está ocupado, código 16"},
        {{"Too many open files", EMFILE, ErrorSource::system},
         "hay demasiados archivos abiertos, código 24"},
        {{"Cannot allocate memory", ENOMEM, ErrorSource::system}, "no queda memoria, código 12"},
        {{"Invalid argument", EINVAL, ErrorSource::system}, "el valor no es válido, código 22"},
        {{"File name too long", ENAMETOOLONG, ErrorSource::system},
         "el nombre es demasiado largo, código 36"},
        // libpulse's.
        {{"Access denied", 1, ErrorSource::pulse}, "el servidor de sonido no da permiso, código 1"},
        {{"Connection refused", 6, ErrorSource::pulse}, "no hay servidor de sonido, código 6"},
        {{"Timeout", 8, ErrorSource::pulse}, "el servidor de sonido no contesta, código 8"},
        {{"Connection terminated", 11, ErrorSource::pulse},
         "se fue el servidor de sonido, código 11"},
        {{"No such entity", 5, ErrorSource::pulse},
         "el servidor de sonido no tiene ese dispositivo, código 5"},
        // PipeWire's, errno values, in the same words as libpulse's.
        {{"Connection refused", ECONNREFUSED, ErrorSource::pipeWire},
         "no hay servidor de sonido, código 111"},
        {{"Connection timed out", ETIMEDOUT, ErrorSource::pipeWire},
         "el servidor de sonido no contesta, código 110"},
        {{"Broken pipe", EPIPE, ErrorSource::pipeWire}, "se fue el servidor de sonido, código 32"},
        {{"No such device", ENODEV, ErrorSource::pipeWire},
         "el servidor de sonido no tiene ese dispositivo, código 19"},
        // A code means what its source says: 5 of libpulse is not EIO, 1 is not EPERM.
        {{"Bad state", 15, ErrorSource::pulse}, "Bad state, código 15"},
        // Unknown causes keep the library's words; our own texts are ours already.
        {{"Exec format error", ENOEXEC, ErrorSource::system}, "Exec format error, código 8"},
        {{"la parte es demasiado corta para empalmarla", EINVAL}, "la parte es demasiado corta "
                                                               "para empalmarla, código 22"},
        {{"no se pudo abrir", 1718449215}, "no se pudo abrir, código 1718449215 'fmt?'"},
        // A library's own code, named and worded by the backend that met it, or not.
        {{"Invalid data", 1094995529, ErrorSource::library, "no es un archivo de audio",
          "AVERROR_INVALIDDATA"},
         "no es un archivo de audio, código 1094995529 (AVERROR_INVALIDDATA)"},
        {{"End of file", 541478725, ErrorSource::library, "", "AVERROR_EOF"},
         "End of file, código 541478725 (AVERROR_EOF)"},
        {{"Option not found", 1414549496, ErrorSource::library},
         "Option not found, código 1414549496"},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so one wrong wording does not hide the rows after it.
        EXPECT_EQ(describeError(c.error), c.text) << c.error.description;
    }
}

// What can be done about a cause is the same whichever library or backend found it: no server
// is libpulse's 6 and PipeWire's ECONNREFUSED; only what waiting will not mend refuses a folder.
TEST(ErrorText, TellsWhatACauseMeansWhicheverLibraryFoundIt) {
    // The source decides between rows with equal codes: EACCES is serverRefuses from PipeWire but
    // folderRefuses from the system, and ENOSPC is diskFull from the system but other when the
    // error is our own.
    const std::pair<PlatformError, Cause> cases[] = {
        {{"Connection refused", 6, ErrorSource::pulse}, Cause::noServer},
        {{"Connection refused", ECONNREFUSED, ErrorSource::pipeWire}, Cause::noServer},
        {{"Access denied", 1, ErrorSource::pulse}, Cause::serverRefuses},
        {{"Permission denied", EACCES, ErrorSource::pipeWire}, Cause::serverRefuses},
        {{"No space left on device", ENOSPC, ErrorSource::system}, Cause::diskFull},
        {{"Disk quota exceeded", EDQUOT, ErrorSource::system}, Cause::diskFull},
        {{"Read-only file system", EROFS, ErrorSource::system}, Cause::folderRefuses},
        {{"Permission denied", EACCES, ErrorSource::system}, Cause::folderRefuses},
        {{"Operation not permitted", EPERM, ErrorSource::system}, Cause::folderRefuses},
        {{"Not a directory", ENOTDIR, ErrorSource::system}, Cause::folderRefuses},
        {{"No such file or directory", ENOENT, ErrorSource::system}, Cause::other},
        {{"Input/output error", EIO, ErrorSource::system}, Cause::other},
        {{"Connection refused", ECONNREFUSED, ErrorSource::system}, Cause::other},
        {{"No space left on device", ENOSPC, ErrorSource::own}, Cause::other},
    };
    for (const auto& [error, cause] : cases) {
        // Two rows can share both description and code, as ECONNREFUSED from PipeWire and from the
        // system do; the expected cause in the failure tells them apart.
        EXPECT_EQ(causeOf(error), cause) << error.description << " " << error.code;
    }
}

}  // namespace
}  // namespace vexa
