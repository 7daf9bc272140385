#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/error.h"

namespace vexa::platform {

// The encoding of every file the recorder writes: AAC-LC, 16000 Hz, one channel, 32 kbit/s.
struct AacSettings {
    static constexpr int sampleRate = 16000;
    static constexpr int bitRate = 32000;
    static constexpr int frameSize = 1024;  // samples per packet
    // The encoder's start-up delay: its first packet begins this many samples before the audio.
    static constexpr int priming = 1024;
};

// One encoded packet. `pts` counts samples from the first sample handed to the encoder, so the
// first packet, which carries the priming, has pts -1024.
struct AacPacket {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0;
    std::int64_t duration = 0;
};

// One continuous AAC stream. Kept apart from any file so that one stream can be cut into several
// files at packet boundaries without a new priming at every cut.
class AacEncoder {
public:
    virtual ~AacEncoder() = default;
    // Takes any number of 16 kHz mono samples; appends the packets that are complete.
    virtual std::optional<PlatformError> encode(const float* samples, std::size_t count,
                                                std::vector<AacPacket>& packets) = 0;
    // Ends the stream: encodes what is held back, padding the last packet, and appends the rest.
    virtual std::optional<PlatformError> flush(std::vector<AacPacket>& packets) = 0;
    // The decoder configuration every file of this stream carries.
    virtual const std::vector<std::uint8_t>& decoderConfig() const = 0;
};

std::unique_ptr<AacEncoder> makeAacEncoder(PlatformError& error);

// An .m4a file being written from AAC packets. Packet times are relative to the start of the
// file's audio: packets before 0 (priming, or the previous packet given again as pre-roll) are
// decoded but hidden by the file's edit list, so the file plays from its first real sample.
class M4aWriter {
public:
    virtual ~M4aWriter() = default;
    // An error means the packet is lost.
    virtual std::optional<PlatformError> write(const AacPacket& packet) = 0;
    // Why the audio taken so far is not all on disk yet, while that lasts: it is held and tried
    // again, so nothing is lost yet.
    virtual std::optional<PlatformError> storageError() const { return std::nullopt; }
    // Completes the file as a regular .m4a (one index, the edit list, the exact length); after
    // it the writer takes nothing more.
    virtual std::optional<PlatformError> finish() = 0;
    // Something of the file is on disk.
    virtual bool fileExists() const = 0;
    // Once finished: the frames of audio the file holds, which is less than it was given when
    // writing failed.
    virtual std::int64_t framesInFile() const = 0;
};

// A regular .m4a, written in place; it plays only once finished. Replaces a file of that name.
std::unique_ptr<M4aWriter> createM4a(const std::filesystem::path& path,
                                     const std::vector<std::uint8_t>& decoderConfig,
                                     PlatformError& error);

// An .m4a that survives the process being killed while it is written. Until finish() it is a
// fragmented MP4: its index is written up front and every fragment (under a second of audio) is
// handed to the kernel as it is cut, and made durable every few seconds, so a reader can always
// decode all but the last second. The file appears with its first fragment and is never made
// for a part that got nothing on disk; an existing file is never overwritten. A fragment that
// could not be written is kept and tried again with the next one, up to a bound. finish() turns
// the file into a regular .m4a (see makeRegularM4a).
std::unique_ptr<M4aWriter> createCrashSafeM4a(const std::filesystem::path& path,
                                              const std::vector<std::uint8_t>& decoderConfig,
                                              PlatformError& error);

// Whether the file is an MP4 still in fragments: a part whose writer was killed.
bool holdsFragments(const std::filesystem::path& path);

// Rewrites a fragmented .m4a as a regular one with the same packets, beside it under a hidden
// temporary name, makes it durable, reads it back and renames it over the original, so no reader
// ever sees a half-written file and a failure leaves the original as it was. `end`, when known,
// is where the audio ends (its last packet may be padded). Answers the frames of audio the
// regular file holds.
std::optional<std::int64_t> makeRegularM4a(const std::filesystem::path& path,
                                           std::optional<std::int64_t> end, PlatformError& error);

// The temporary name makeRegularM4a() writes under; a leftover one belongs to a killed rewrite.
std::filesystem::path regularisingName(const std::filesystem::path& path);

// Convenience for a whole file from one stream: float samples in, a finished .m4a on close().
class AacFileWriter {
public:
    static std::unique_ptr<AacFileWriter> create(const std::filesystem::path& path,
                                                 PlatformError& error);
    std::optional<PlatformError> write(const float* samples, std::size_t count);
    std::optional<PlatformError> close();

private:
    AacFileWriter(std::unique_ptr<AacEncoder> encoder, std::unique_ptr<M4aWriter> file)
        : encoder_(std::move(encoder)), file_(std::move(file)) {}
    std::optional<PlatformError> writeAll(const std::vector<AacPacket>& packets);

    std::unique_ptr<AacEncoder> encoder_;
    std::unique_ptr<M4aWriter> file_;
};

// What an audio file holds, as read from its container.
struct AudioFileInfo {
    std::int64_t frames = 0;  // the audio itself, priming and padding excluded
    int sampleRate = 0;
    int channels = 0;
};

// Opens an audio file and reads its length. Fails, without blocking, on anything that is not a
// regular file holding a readable audio stream (a FIFO, a device, a dangling or looping link,
// a truncated or foreign file).
std::optional<AudioFileInfo> readAudioFileInfo(const std::filesystem::path& path,
                                               PlatformError& error);

}  // namespace vexa::platform
