#pragma once

#include <filesystem>
#include <memory>

#include "base/owned_file.h"
#include "media/ffmpeg/ffmpeg_util.h"
#include "media/mp4_claims.h"

namespace vexa::media {

struct AvioDeleter {
    void operator()(AVIOContext* io) const;
};
using AvioPtr = std::unique_ptr<AVIOContext, AvioDeleter>;

// A demuxer on a file we opened ourselves: only regular files, and a path is never read as a
// protocol. Holds the descriptor, its I/O context and the demuxer, released in that order's
// reverse.
class InputFile {
public:
    static Result<std::unique_ptr<InputFile>> open(const std::filesystem::path& path);
    AVFormatContext* context() const { return context_.get(); }
    // Where its fragments say their audio lies, as its claims were checked when it was opened.
    const Mp4Fragments& fragments() const { return fragments_; }

    struct Source {
        OwnedFile file;
        std::int64_t size = 0;  // when it was opened
    };

private:
    Source source_;
    Mp4Fragments fragments_;
    AvioPtr io_;
    InputContextPtr context_;
};

// A muxer writing into a file we opened ourselves. The caller writes the header, the packets
// and the trailer; the file stays open until this goes, so it can still be made durable.
class OutputFile {
public:
    enum class Existing { refuse, replace };
    static Result<std::unique_ptr<OutputFile>> create(const std::filesystem::path& path,
                                                      const char* format, Existing existing);
    ~OutputFile();
    AVFormatContext* context() const { return context_.get(); }
    OwnedFile& file() { return file_; }

private:
    OwnedFile file_;
    AvioPtr io_;
    OutputContextPtr context_;
};


}  // namespace vexa::media
