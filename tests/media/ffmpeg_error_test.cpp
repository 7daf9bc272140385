// FFmpeg's statuses as errors: the system's errors it hands on are the system's; its own codes
// carry its name for them and, for the causes a user meets, our words.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error_text.h"
#include "media/ffmpeg/ffmpeg_util.h"

namespace vexa::media {
namespace {

TEST(FfmpegError, SaysTheSystemsErrorsAsTheSystemsAndNamesItsOwnCodes) {
    const struct {
        int status;
        const char* text;
        Cause cause;
    } cases[] = {
        {AVERROR(ENOSPC), "no queda espacio en el disco, código 28", Cause::diskFull},
        {AVERROR(EACCES), "no hay permiso, código 13", Cause::folderRefuses},
        // What a damaged part gives a merge.
        {AVERROR(ENOSYS), "el audio está en una forma que no se puede leer, código 38",
         Cause::other},
        {AVERROR(ENOMEM), "no queda memoria, código 12", Cause::other},
        {AVERROR_INVALIDDATA, "no es un archivo de audio, código 1094995529 (AVERROR_INVALIDDATA)",
         Cause::other},
        {AVERROR_EOF, "End of file, código 541478725 (AVERROR_EOF)", Cause::other},
        {AVERROR_STREAM_NOT_FOUND,
         "no tiene audio, código 1381258232 (AVERROR_STREAM_NOT_FOUND)", Cause::other},
        {AVERROR_DECODER_NOT_FOUND,
         "Decoder not found, código 1128613112 (AVERROR_DECODER_NOT_FOUND)", Cause::other},
        // A code of its own we have no name for: its words and its number.
        {AVERROR_OPTION_NOT_FOUND, "Option not found, código 1414549496", Cause::other},
    };
    for (const auto& c : cases) {
        const auto error = ffmpegError(c.status);
        EXPECT_EQ(describeError(error), c.text) << c.status;
        EXPECT_EQ(causeOf(error), c.cause) << c.status;
    }
}

}  // namespace
}  // namespace vexa::media
