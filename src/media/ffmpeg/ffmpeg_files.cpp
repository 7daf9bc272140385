/*
 * Lets FFmpeg read and write through descriptors opened here, by way of custom I/O callbacks. An
 * input is built from file, size, claims check, I/O context and demuxer, in that order; an output
 * from muxer context, file and I/O context; the first failure ends either. The callbacks get a
 * pointer to a member of the heap-allocated InputFile or OutputFile, so that object must outlive
 * its I/O context.
 */
#include "media/ffmpeg/ffmpeg_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "media/mp4_claims.h"

namespace vexa::media {
namespace {

constexpr int ioBufferSize = 64 * 1024;

// A file being read keeps the size it had when it was opened: the demuxer asks for it with
// every box, and what is appended while it reads is for the next reader.
int readFile(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = static_cast<InputFile::Source*>(opaque)->file.fd();
    for (;;) {
        const auto got = ::read(fd, buffer, static_cast<std::size_t>(size));
        // A signal that arrives before any byte is read is no failure of the file, so the read is
        // repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return AVERROR(errno);
        // read marks the end with 0, but FFmpeg expects AVERROR_EOF from a read callback.
        if (got == 0) return AVERROR_EOF;
        return static_cast<int>(got);
    }
}

std::int64_t seekReadFile(void* opaque, std::int64_t offset, int whence) {
    const auto& source = *static_cast<InputFile::Source*>(opaque);
    if (whence & AVSEEK_SIZE) return source.size;
    // AVSEEK_FORCE is a flag FFmpeg may add to whence; lseek does not know it, so it is masked
    // off.
    const auto position = ::lseek(source.file.fd(), offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

int writeFile(void* opaque, std::uint8_t* buffer, int size) {
    auto& file = *static_cast<OwnedFile*>(opaque);
    if (auto error = file.writeAll({buffer, static_cast<std::size_t>(size)})) {
        return AVERROR(static_cast<int>(error->code));
    }
    return size;
}

// Asks for the size afresh each time, unlike seekReadFile, because this file grows as the muxer
// writes.
std::int64_t seekWrittenFile(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<OwnedFile*>(opaque)->fd();
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return AVERROR(errno);
        return info.st_size;
    }
    const auto position = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : position;
}

// The callbacks cast opaque back unchecked: it must point to an InputFile::Source for reading and
// to an OwnedFile for writing. Null means an allocation failed.
AvioPtr makeIo(void* opaque, bool writable) {
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(ioBufferSize));
    if (!buffer) return nullptr;
    AVIOContext* io = avio_alloc_context(buffer, ioBufferSize, writable ? 1 : 0, opaque,
                                         writable ? nullptr : readFile,
                                         writable ? writeFile : nullptr,
                                         writable ? seekWrittenFile : seekReadFile);
    // The context takes over the buffer only when it is created; until then it is ours to free.
    if (!io) av_free(buffer);
    return AvioPtr(io);
}

}  // namespace

void AvioDeleter::operator()(AVIOContext* io) const {
    // Freed through the context, since FFmpeg may have replaced the buffer makeIo allocated, and
    // avio_context_free leaves the buffer alone.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

Result<std::unique_ptr<InputFile>> InputFile::open(const std::filesystem::path& path) {
    silenceFfmpegLog();
    auto input = std::make_unique<InputFile>();
    auto file = OwnedFile::openRegular(path);
    if (!file) return tl::unexpected(file.error());
    input->source_.file = std::move(*file);
    struct stat info {};
    if (::fstat(input->source_.file.fd(), &info) != 0) return tl::unexpected(systemError(errno));
    input->source_.size = info.st_size;
    // Claims the file's size cannot hold would cost the demuxer's index more than the file.
    auto claims = checkMp4Claims(input->source_.file.fd());
    if (!claims) return tl::unexpected(claims.error());
    input->fragments_ = *claims;
    input->io_ = makeIo(&input->source_, false);
    AVFormatContext* raw = avformat_alloc_context();
    if (!input->io_ || !raw) {
        // No owner holds raw yet, so it is freed by hand; a null one is accepted.
        avformat_free_context(raw);
        return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    }
    raw->pb = input->io_.get();
    // With this flag avformat_close_input leaves pb open, so io_ stays its only owner.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Only the MP4 demuxer reads it, never a probe of every format: a file that is not MP4 is
    // unreadable. On failure avformat_open_input frees the context itself.
    if (const int status = avformat_open_input(&raw, nullptr, av_find_input_format("mov"), nullptr);
        status < 0) {
        return tl::unexpected(ffmpegError(status));
    }
    input->context_.reset(raw);
    if (const int status = avformat_find_stream_info(raw, nullptr); status < 0) {
        return tl::unexpected(ffmpegError(status));
    }
    return input;
}

Result<std::unique_ptr<OutputFile>> OutputFile::create(const std::filesystem::path& path,
                                                       const char* format, Existing existing) {
    silenceFfmpegLog();
    auto output = std::make_unique<OutputFile>();
    AVFormatContext* raw = nullptr;
    // The muxer context comes before the file, so an unknown format fails without creating or
    // truncating anything.
    if (const int status = avformat_alloc_output_context2(&raw, nullptr, format, nullptr);
        status < 0) {
        return tl::unexpected(ffmpegError(status));
    }
    output->context_.reset(raw);
    auto file = existing == Existing::refuse ? OwnedFile::createNew(path)
                                             : OwnedFile::createOrTruncate(path);
    if (!file) return tl::unexpected(file.error());
    output->file_ = std::move(*file);
    output->io_ = makeIo(&output->file_, true);
    if (!output->io_) return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    raw->pb = output->io_.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    return output;
}

// Runs before the members go. context_ is destroyed first, and its deleter would close a pb that
// is still set, which io_ would then free again.
OutputFile::~OutputFile() {
    // The I/O context is ours, not the muxer's to close.
    if (context_) context_->pb = nullptr;
}

}  // namespace vexa::media
