/*
 * Turns an FFmpeg status into a PlatformError by one of two routes, chosen by the size of the
 * negated status. From 1 to 4095 it is taken for a system errno; any other value counts as the
 * library's and is looked up in a table for a symbolic name and, for a few causes, wording. A
 * status missing from the table still gives an error with its code and av_strerror's text.
 */
#include <array>

#include "media/ffmpeg/ffmpeg_util.h"

namespace vexa::media {
namespace {

struct OwnCode {
    int status;
    const char* name;
    const char* words;  // ours, for a cause a user meets; else null
};

constexpr std::array ownCodes{
    OwnCode{AVERROR_INVALIDDATA, "AVERROR_INVALIDDATA", "no es un archivo de audio"},
    OwnCode{AVERROR_EOF, "AVERROR_EOF", nullptr},
    OwnCode{AVERROR_DECODER_NOT_FOUND, "AVERROR_DECODER_NOT_FOUND", nullptr},
    OwnCode{AVERROR_DEMUXER_NOT_FOUND, "AVERROR_DEMUXER_NOT_FOUND", nullptr},
    OwnCode{AVERROR_ENCODER_NOT_FOUND, "AVERROR_ENCODER_NOT_FOUND", nullptr},
    OwnCode{AVERROR_MUXER_NOT_FOUND, "AVERROR_MUXER_NOT_FOUND", nullptr},
    OwnCode{AVERROR_STREAM_NOT_FOUND, "AVERROR_STREAM_NOT_FOUND", "no tiene audio"},
    OwnCode{AVERROR_PATCHWELCOME, "AVERROR_PATCHWELCOME", nullptr},
    OwnCode{AVERROR_EXTERNAL, "AVERROR_EXTERNAL", nullptr},
    OwnCode{AVERROR_BUG, "AVERROR_BUG", nullptr},
    OwnCode{AVERROR_UNKNOWN, "AVERROR_UNKNOWN", nullptr},
};

// FFmpeg's statuses for the system's errors are the negated errno, AVERROR(e).
constexpr std::int64_t largestErrno = 4095;

}  // namespace

PlatformError ffmpegError(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    // Widened before the negation, since negating the lowest int would overflow. AVERROR(ENOMEM)
    // is -12, so code becomes 12 and the error is the system's.
    const auto code = -static_cast<std::int64_t>(status);
    if (code > 0 && code <= largestErrno) return PlatformError{text, code, ErrorSource::system};
    PlatformError error{text, code, ErrorSource::library};
    for (const auto& own : ownCodes) {
        if (own.status != status) continue;
        error.codeName = own.name;
        if (own.words) error.words = own.words;
    }
    return error;
}

}  // namespace vexa::media
