#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "media/aac_encoder.h"

namespace vexa::media {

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
    // Tries again at once to put on disk what is held, as after the cause was mended.
    virtual void retryStorage() {}
    // The file is no longer at its name: its folder was removed or moved away, or the file
    // itself. What was given after confirmedEnd() may be in no folder at all; finishing it
    // leaves nothing and counts no frames.
    virtual bool lostItsName() const { return false; }
    // Where the audio that was at the file's name the last time it was looked for ends, in the
    // file's time.
    virtual std::int64_t confirmedEnd() const = 0;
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
Result<std::unique_ptr<M4aWriter>> createM4a(const std::filesystem::path& path,
                                             const std::vector<std::uint8_t>& decoderConfig);

// An .m4a that survives the process being killed while it is written. Until finish() it is a
// fragmented MP4: its index is written up front and every fragment (under a second of audio) is
// handed to the kernel as it is cut, and made durable every few seconds, so a reader can always
// decode all but the last second. The file appears with its first fragment and is never made
// for a part that got nothing on disk; an existing file is never overwritten. A fragment that
// could not be written is kept and tried again with the next one, up to a bound. finish() turns
// the file into a regular .m4a (see makeRegularM4a).
Result<std::unique_ptr<M4aWriter>> createCrashSafeM4a(
    const std::filesystem::path& path, const std::vector<std::uint8_t>& decoderConfig);

}  // namespace vexa::media
