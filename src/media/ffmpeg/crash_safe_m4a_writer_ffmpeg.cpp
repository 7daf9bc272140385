#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "media/aac_encoder.h"
#include "media/ffmpeg/ffmpeg_files.h"
#include "media/ffmpeg/m4a_stream.h"
#include "media/m4a_writer.h"
#include "media/regular_m4a.h"

namespace vexa::media {
namespace {

// 12 packets are 0.768 s: with the encoder's own delay of two packets, a kill loses less than a
// second of what was already counted as recorded.
constexpr int packetsPerFragment = 12;
// Made durable at least this often, in audio frames: a power loss costs no more.
constexpr std::int64_t framesPerSync = 4 * audio::speechRate;
// Fragments that could not be written wait in memory for the disk to take them again, up to
// about four minutes of audio; past that, new packets are refused.
constexpr std::size_t maxPendingBytes = 1024 * 1024;

// The muxer writes into memory; each fragment it cuts is appended to the file by us, so a failed
// write is seen at once, can be undone (the file is cut back to its last whole fragment) and
// tried again with the next fragment.
class CrashSafeM4aWriter final : public M4aWriter {
public:
    CrashSafeM4aWriter(std::filesystem::path path, OutputContextPtr muxer, PacketPtr packet)
        : path_(std::move(path)), muxer_(std::move(muxer)), packet_(std::move(packet)) {}

    ~CrashSafeM4aWriter() override {
        if (started_ && !finished_) finish();
        if (muxer_) muxer_->pb = nullptr;
    }

    static int collect(void* opaque, std::uint8_t* bytes, int size) {
        auto& pending = static_cast<CrashSafeM4aWriter*>(opaque)->pending_;
        pending.insert(pending.end(), bytes, bytes + size);
        return size;
    }

    void attach(AvioPtr io) { io_ = std::move(io); }
    // The header is written: from now on there is a file to finish.
    void begin() { started_ = true; }

    std::optional<PlatformError> write(const AacPacket& packet) override {
        if (finished_) return ffmpegError(AVERROR(EINVAL));
        if (pending_.size() >= maxPendingBytes && store()) return storageError_;
        if (const int status = writeAacPacket(muxer_.get(), packet_.get(), packet.data.data(),
                                              packet.data.size(), packet.pts, packet.duration);
            status < 0) {
            return ffmpegError(status);
        }
        given_ = packet.pts + packet.duration;
        if (++packetsInFragment_ < packetsPerFragment) return std::nullopt;
        cutFragment();
        store();  // a failure keeps the fragment for the next try
        return std::nullopt;
    }

    std::optional<PlatformError> storageError() const override { return storageError_; }
    void retryStorage() override {
        if (!finished_) store();
    }
    bool lostItsName() const override { return lost_; }
    std::int64_t confirmedEnd() const override { return confirmedEnd_; }

    std::optional<PlatformError> finish() override {
        if (finished_) return std::nullopt;
        finished_ = true;
        if (packetsInFragment_ > 0) cutFragment();
        auto failure = store();
        if (!file_) return failure;
        file_.reset();
        if (lost_) return std::nullopt;  // nothing of it is where it was written
        const bool whole = cutEnd_ == storedEnd_;
        if (const auto frames =
                makeRegularM4a(path_, whole ? std::optional(given_) : std::nullopt)) {
            frames_ = *frames;
        } else {
            // The fragments stay: they decode, and the next recording into the folder rewrites them.
            frames_ = std::max<std::int64_t>(storedEnd_, 0);
            if (!failure) failure = frames.error();
        }
        return failure;
    }

    bool fileExists() const override { return storedBytes_ > 0; }
    std::int64_t framesInFile() const override { return frames_; }

private:
    void cutFragment() {
        av_write_frame(muxer_.get(), nullptr);
        // The muxer's first cut writes only the index it held back; the second one writes the
        // fragment itself.
        if (!indexWritten_) av_write_frame(muxer_.get(), nullptr);
        indexWritten_ = true;
        avio_flush(muxer_->pb);
        packetsInFragment_ = 0;
        cutEnd_ = given_;
    }

    // Appends the fragments cut so far to the file, creating it with the first of them.
    std::optional<PlatformError> store() {
        storageError_ = tryStore();
        return storageError_;
    }

    std::optional<PlatformError> tryStore() {
        if (pending_.empty()) return std::nullopt;
        if (!file_) {
            auto created = OwnedFile::createNew(path_);
            if (!created) return created.error();
            file_ = std::move(*created);
        }
        if (auto failure = file_->writeAll(pending_)) return undoPartialWrite(*failure);
        storedBytes_ += static_cast<std::int64_t>(pending_.size());
        pending_.clear();
        unsyncedFrames_ += cutEnd_ - storedEnd_;
        storedEnd_ = cutEnd_;
        lookForName();
        if (unsyncedFrames_ >= framesPerSync) return sync();
        return std::nullopt;
    }

    // With every fragment stored: whether the file is still where it was made.
    void lookForName() {
        if (lost_) return;
        struct stat written {};
        struct stat named {};
        lost_ = ::fstat(file_->fd(), &written) != 0 || ::stat(path_.c_str(), &named) != 0 ||
                written.st_dev != named.st_dev || written.st_ino != named.st_ino;
        if (!lost_) confirmedEnd_ = storedEnd_;
    }

    PlatformError undoPartialWrite(PlatformError failure) {
        if (storedBytes_ == 0) {
            // Nothing whole ever reached the disk: no file is left behind.
            file_.reset();
            ::unlink(path_.c_str());
        } else {
            file_->truncate(storedBytes_);
        }
        return failure;
    }

    std::optional<PlatformError> sync() {
        unsyncedFrames_ = 0;
        if (auto failure = file_->syncData()) return failure;
        if (!folderSynced_) {
            folderSynced_ = true;
            return syncFolder(path_.parent_path());
        }
        return std::nullopt;
    }

    const std::filesystem::path path_;
    AvioPtr io_;
    OutputContextPtr muxer_;
    PacketPtr packet_;
    std::vector<std::uint8_t> pending_;
    std::optional<PlatformError> storageError_;
    std::optional<OwnedFile> file_;
    std::int64_t storedBytes_ = 0;
    int packetsInFragment_ = 0;
    std::int64_t given_ = 0;      // where the audio handed in so far ends
    std::int64_t cutEnd_ = 0;     // ... and where the fragments cut so far end
    std::int64_t storedEnd_ = 0;  // ... and where those in the file end
    std::int64_t unsyncedFrames_ = 0;
    std::int64_t confirmedEnd_ = 0;  // ... and where what was last seen at its name ends
    bool lost_ = false;
    bool folderSynced_ = false;
    bool indexWritten_ = false;
    bool started_ = false;
    bool finished_ = false;
    std::int64_t frames_ = 0;
};

}  // namespace

Result<std::unique_ptr<M4aWriter>> createCrashSafeM4a(
    const std::filesystem::path& path, const std::vector<std::uint8_t>& decoderConfig) {
    silenceFfmpegLog();
    AVFormatContext* raw = nullptr;
    if (const int status = avformat_alloc_output_context2(&raw, nullptr, "ipod", nullptr);
        status < 0) {
        return tl::unexpected(ffmpegError(status));
    }
    OutputContextPtr muxer(raw);
    PacketPtr packet(av_packet_alloc());
    if (!packet) return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    if (auto failure = addAacStream(muxer.get(), decoderConfig)) return tl::unexpected(*failure);
    auto writer = std::make_unique<CrashSafeM4aWriter>(path, std::move(muxer), std::move(packet));
    // Fragments go to memory first; the writer alone touches the file.
    constexpr int bufferSize = 4096;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
    AvioPtr io(buffer ? avio_alloc_context(buffer, bufferSize, 1, writer.get(), nullptr,
                                           &CrashSafeM4aWriter::collect, nullptr)
                      : nullptr);
    if (!io) {
        av_free(buffer);
        return tl::unexpected(ffmpegError(AVERROR(ENOMEM)));
    }
    AVFormatContext* context = raw;
    context->pb = io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    writer->attach(std::move(io));
    // The index goes first, with its edit list, once the first packet's time is known; then
    // one fragment each time we cut.
    AVDictionary* options = m4aOptions();
    av_dict_set(&options, "movflags", "empty_moov+delay_moov+default_base_moof+frag_custom", 0);
    const int status = avformat_write_header(context, &options);
    av_dict_free(&options);
    if (status < 0) return tl::unexpected(ffmpegError(status));
    writer->begin();
    return writer;
}

}  // namespace vexa::media
