// Reads an MP4 file's boxes as a demuxer would, but only to add up what they claim: how many
// samples, how many index entries, how many bytes of audio. Nothing is allocated for a claim
// beyond the bytes of the box that makes it, so a file costs what its size costs.
#include "media/mp4_claims.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "base/owned_file.h"

namespace vexa::media {
namespace {

// Reads `count` bytes at `offset`; false when they are not all there.
using ByteReader = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t count)>;

constexpr int deepestBox = 16;
// An index entry costs a demuxer a few tens of bytes.
constexpr std::uint64_t indexEntriesAlways = 1 << 20;
constexpr std::uint64_t bytesPerEntry = 8;
// A demuxer spends time on every box and memory on every fragment: a real file has at most a
// box for every 16 bytes (a fragment of silence, 7 boxes in about 200 bytes) and a fragment for
// every 128 bytes.
constexpr std::uint64_t boxesAlways = 4096;
constexpr std::uint64_t bytesPerBox = 16;
constexpr std::uint64_t bytesPerFragment = 128;
// A reader splits uncompressed audio into entries of this many samples.
constexpr std::uint64_t uncompressedEntrySamples = 1024;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
    return a * b;
}

std::uint32_t u32(const std::vector<std::uint8_t>& body, std::size_t at) {
    if (at + 4 > body.size()) return 0;
    return std::uint32_t(body[at]) << 24 | std::uint32_t(body[at + 1]) << 16 |
           std::uint32_t(body[at + 2]) << 8 | body[at + 3];
}

std::uint32_t flagsOf(const std::vector<std::uint8_t>& body) { return u32(body, 0) & 0xFFFFFF; }

// What one track's sample tables say, gathered until the track's box ends.
struct TrackTables {
    std::uint64_t timeEntries = 0;
    std::uint32_t firstDuration = 0;
    std::uint32_t sampleSize = 0;
    std::uint64_t sampleCount = 0;
    std::uint64_t sizesSum = 0;
    std::uint64_t chunkCount = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> chunkRuns;  // first chunk, samples
    bool identified = false;  // a track header gave it an ID a demuxer can index fragments by
};

class ClaimScanner {
public:
    ClaimScanner(ByteReader read, std::uint64_t size) : read_(std::move(read)), size_(size) {}

    Result<Mp4Fragments> run() {
        walk(0, size_, 0);
        if (!damaged_ && (samples_ > size_ || (fragments_ > 0 && unidentifiedTracks_ > 0) ||
                          entries_ > indexEntriesAlways + size_ / bytesPerEntry ||
                          claimedBytes_ > saturatingMultiply(size_, 2) ||
                          boxes_ > boxesAlways + size_ / bytesPerBox ||
                          fragments_ > boxesAlways + size_ / bytesPerFragment)) {
            damaged_ = true;
        }
        if (damaged_) return tl::unexpected(damagedPart());
        return Mp4Fragments{topFragments_, endBeforeLast_};
    }

private:
    void walk(std::uint64_t begin, std::uint64_t end, int depth) {
        while (!damaged_ && end - begin >= 8) {
            std::uint8_t header[16];
            if (!read_(begin, header, 8)) return;
            std::uint64_t size = std::uint64_t(header[0]) << 24 | std::uint64_t(header[1]) << 16 |
                                 std::uint64_t(header[2]) << 8 | header[3];
            std::uint64_t headerSize = 8;
            if (size == 1) {
                if (end - begin < 16 || !read_(begin + 8, header + 8, 8)) return;
                size = 0;
                for (int i = 8; i < 16; ++i) size = size << 8 | header[i];
                headerSize = 16;
            } else if (size == 0) {
                size = end - begin;
            }
            if (size < headerSize) return;  // not a box: what follows is not read either
            // A box running past its parent, or past the end of a file cut short, ends there.
            const std::uint64_t boxEnd = begin + std::min(size, end - begin);
            const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
            if (depth == 0 && type == "moof") beginFragment(begin);
            box(type, begin + headerSize, boxEnd, depth);
            begin = boxEnd;
        }
    }

    void box(std::string_view type, std::uint64_t begin, std::uint64_t end, int depth) {
        ++boxes_;
        if (type == "moof") ++fragments_;
        // As a demuxer walks them: it finds a file's movie (and its tracks) in any of these.
        static constexpr std::string_view containers[] = {
            "moov", "mdia", "minf", "stbl", "moof", "traf", "mvex",
            "edts", "dinf", "udta", "tref", "sinf", "schi"};
        if (type == "trak") {
            if (depth >= deepestBox) return;
            // A track inside another (a movie nested in it) has tables and a header of its own.
            auto outer = std::exchange(track_, TrackTables{});
            walk(begin, end, depth + 1);
            endTrack();
            track_ = std::move(outer);
            return;
        }
        if (std::find(std::begin(containers), std::end(containers), type) != std::end(containers)) {
            if (depth < deepestBox) walk(begin, end, depth + 1);
            return;
        }
        if (type == "meta") {
            if (depth < deepestBox) metadata(begin, end, depth);
            return;
        }
        static constexpr std::string_view tables[] = {"stts", "ctts", "stss", "stps", "stsc",
                                                      "stco", "co64", "stsz", "stz2", "elst",
                                                      "sbgp", "tfra", "trex", "tfhd", "trun", "tkhd"};
        if (std::find(std::begin(tables), std::end(tables), type) == std::end(tables)) return;
        std::vector<std::uint8_t> body(end - begin);
        // An empty box has no bytes to read, and its vector no storage to copy them into.
        if (!body.empty() && !read_(begin, body.data(), body.size())) return;
        table(type, body);
    }

    // A demuxer looks for the metadata's handler four bytes at a time, and reads boxes from the
    // one it finds on, whatever they are (a track's media renamed, tables and all).
    void metadata(std::uint64_t begin, std::uint64_t end, int depth) {
        for (std::uint64_t at = begin; end - at > 8; at += 4) {
            std::uint8_t tag[4];
            if (!read_(at, tag, 4)) return;
            if (std::string_view(reinterpret_cast<const char*>(tag), 4) != "hdlr") continue;
            // The handler's own size is 4 bytes before its name; right after the box's header
            // that is the header itself, and the handler then takes in the rest.
            if (at >= begin + 4) walk(at - 4, end, depth + 1);
            return;
        }
    }

    // A table of `count` entries of `entrySize` bytes from `at` on must fit in its box.
    bool fits(const std::vector<std::uint8_t>& body, std::size_t at, std::uint64_t count,
              std::uint64_t entrySize) {
        if (at > body.size() ||
            saturatingMultiply(count, entrySize) > body.size() - at) {
            damaged_ = true;
            return false;
        }
        return true;
    }

    void table(std::string_view type, const std::vector<std::uint8_t>& body) {
        const std::uint32_t count = u32(body, 4);
        if (type == "stts") {
            if (fits(body, 8, count, 8)) {
                track_.timeEntries += count;
                if (count > 0) track_.firstDuration = u32(body, 12);
            }
        } else if (type == "ctts") {
            fits(body, 8, count, 8);
        } else if (type == "stss" || type == "stps") {
            fits(body, 8, count, 4);
        } else if (type == "stsc") {
            if (!fits(body, 8, count, 12)) return;
            for (std::uint32_t i = 0; i < count; ++i) {
                track_.chunkRuns.emplace_back(u32(body, 8 + 12 * i), u32(body, 12 + 12 * i));
            }
        } else if (type == "stco" || type == "co64") {
            if (fits(body, 8, count, type == "stco" ? 4 : 8)) track_.chunkCount += count;
        } else if (type == "stsz") {
            sampleSizes(body);
        } else if (type == "stz2") {
            const std::uint32_t bits = body.size() > 7 ? body[7] : 0;
            const std::uint32_t samples = u32(body, 8);
            if (fits(body, 12, (std::uint64_t(samples) * bits + 7) / 8, 1)) {
                track_.sampleCount += samples;
            }
        } else if (type == "elst") {
            fits(body, 8, count, body.empty() || body[0] == 0 ? 12 : 20);
        } else if (type == "sbgp") {
            const bool withParameter = !body.empty() && body[0] == 1;
            fits(body, withParameter ? 16 : 12, u32(body, withParameter ? 12 : 8), 8);
        } else if (type == "tfra") {
            const std::uint32_t lengths = u32(body, 8);
            const std::uint64_t entry = (!body.empty() && body[0] == 1 ? 16 : 8) +
                                        ((lengths >> 4) & 3) + ((lengths >> 2) & 3) +
                                        (lengths & 3) + 3;
            fits(body, 16, u32(body, 12), entry);
        } else if (type == "tkhd") {
            // A demuxer indexes fragments by their tracks' IDs: a track without one (no header,
            // or an ID past 2^31) makes it walk a billion entries for every run of samples.
            const std::uint32_t id = u32(body, !body.empty() && body[0] == 1 ? 20 : 12);
            track_.identified = id < 0x80000000u;
        } else if (type == "trex") {
            trexSampleSize_[u32(body, 4)] = u32(body, 16);
        } else if (type == "tfhd") {
            fragmentDefaults(body);
        } else if (type == "trun") {
            fragmentRun(body);
        }
    }

    void sampleSizes(const std::vector<std::uint8_t>& body) {
        track_.sampleSize = u32(body, 4);
        const std::uint32_t samples = u32(body, 8);
        if (track_.sampleSize != 0) {
            track_.sampleCount += samples;
            return;
        }
        if (!fits(body, 12, samples, 4)) return;
        track_.sampleCount += samples;
        for (std::uint32_t i = 0; i < samples; ++i) {
            track_.sizesSum = saturatingAdd(track_.sizesSum, u32(body, 12 + 4 * std::size_t(i)));
        }
    }

    // Uncompressed audio whose every sample lasts one tick is indexed by chunks, in entries of
    // uncompressedEntrySamples; anything else has an entry a sample.
    void endTrack() {
        if (!track_.identified) ++unidentifiedTracks_;
        samples_ = saturatingAdd(samples_, track_.sampleCount);
        const bool byChunks = track_.sampleSize != 0 && track_.timeEntries == 1 &&
                              track_.firstDuration == 1;
        if (!byChunks) {
            entries_ = saturatingAdd(entries_, track_.sampleCount);
            const auto bytes = track_.sampleSize != 0
                                   ? saturatingMultiply(track_.sampleCount, track_.sampleSize)
                                   : track_.sizesSum;
            claimedBytes_ = saturatingAdd(claimedBytes_, bytes);
            return;
        }
        const auto& runs = track_.chunkRuns;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::uint64_t first = runs[i].first;
            const std::uint64_t last = i + 1 < runs.size() ? runs[i + 1].first
                                                           : saturatingAdd(track_.chunkCount, 1);
            const std::uint64_t chunks = last > first ? last - first : 0;
            const std::uint64_t chunkBytes = saturatingMultiply(runs[i].second, track_.sampleSize);
            if (chunkBytes > size_) damaged_ = true;
            const std::uint64_t pieces =
                (std::uint64_t(runs[i].second) + uncompressedEntrySamples - 1) /
                uncompressedEntrySamples;
            entries_ = saturatingAdd(entries_, saturatingMultiply(chunks, pieces));
            claimedBytes_ = saturatingAdd(claimedBytes_, saturatingMultiply(chunks, chunkBytes));
        }
    }

    // A fragment at the top level begins at `start`: the one before it is over, and its audio
    // ends where its furthest run ends.
    void beginFragment(std::uint64_t start) {
        ++topFragments_;
        endBeforeLast_ = std::max(endBeforeLast_, fragmentDataEnd_);
        fragmentStart_ = runBase_ = runStart_ = start;
        fragmentDataEnd_ = 0;
    }

    void fragmentDefaults(const std::vector<std::uint8_t>& body) {
        const std::uint32_t flags = flagsOf(body);
        const std::uint32_t track = u32(body, 4);
        std::size_t at = 8;
        // Runs' data offsets count from the given base, or the fragment's first byte, or else
        // where the track before ended (the fragment's first byte for the first track).
        if (flags & 0x01) {
            runStart_ = std::uint64_t(u32(body, at)) << 32 | u32(body, at + 4);
            at += 8;
        } else if (flags & 0x020000) {
            runStart_ = fragmentStart_;
        }
        runBase_ = runStart_;
        if (flags & 0x02) at += 4;  // sample description
        if (flags & 0x08) at += 4;  // default duration
        if (flags & 0x10) {
            fragmentSampleSize_ = u32(body, at);
        } else {
            const auto found = trexSampleSize_.find(track);
            fragmentSampleSize_ = found == trexSampleSize_.end() ? 0 : found->second;
        }
    }

    void fragmentRun(const std::vector<std::uint8_t>& body) {
        const std::uint32_t flags = flagsOf(body);
        const std::uint32_t samples = u32(body, 4);
        std::size_t at = 8;
        if (flags & 0x001) at += 4;  // data offset
        if (flags & 0x004) at += 4;  // first sample's flags
        const std::size_t perSample = 4 * std::size_t(std::popcount(flags & 0xF00));
        if (!fits(body, at, samples, perSample)) return;
        samples_ = saturatingAdd(samples_, samples);
        entries_ = saturatingAdd(entries_, samples);
        std::uint64_t bytes = 0;
        if (!(flags & 0x200)) {
            bytes = saturatingMultiply(samples, fragmentSampleSize_);
        } else {
            // Each sample's fields in order: duration, size, flags, composition offset.
            const std::size_t sizeAt = at + ((flags & 0x100) ? 4 : 0);
            for (std::uint32_t i = 0; i < samples; ++i) {
                bytes = saturatingAdd(bytes, u32(body, sizeAt + perSample * i));
            }
        }
        claimedBytes_ = saturatingAdd(claimedBytes_, bytes);
        // A run's data starts at its signed offset from the base, or where the run before it
        // ended.
        if (flags & 0x001) {
            const std::int32_t offset = static_cast<std::int32_t>(u32(body, 8));
            runStart_ = offset < 0
                            ? runBase_ - std::min<std::uint64_t>(runBase_, -std::int64_t{offset})
                            : saturatingAdd(runBase_, std::uint64_t(offset));
        }
        runStart_ = saturatingAdd(runStart_, bytes);
        fragmentDataEnd_ = std::max(fragmentDataEnd_, runStart_);
    }

    ByteReader read_;
    const std::uint64_t size_;
    bool damaged_ = false;
    std::uint64_t samples_ = 0;
    std::uint64_t entries_ = 0;
    std::uint64_t claimedBytes_ = 0;
    std::uint64_t boxes_ = 0;
    std::uint64_t fragments_ = 0;
    std::uint64_t unidentifiedTracks_ = 0;
    TrackTables track_;
    std::map<std::uint32_t, std::uint32_t> trexSampleSize_;
    std::uint32_t fragmentSampleSize_ = 0;
    std::uint64_t topFragments_ = 0;
    std::uint64_t fragmentStart_ = 0;
    std::uint64_t runBase_ = 0;
    std::uint64_t runStart_ = 0;
    std::uint64_t fragmentDataEnd_ = 0;
    std::uint64_t endBeforeLast_ = 0;
};

}  // namespace

PlatformError damagedPart() { return PlatformError{"el archivo está dañado", EINVAL}; }

Result<Mp4Fragments> checkMp4Claims(std::span<const std::uint8_t> file) {
    return ClaimScanner(
               [file](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
                   if (offset > file.size() || count > file.size() - offset) return false;
                   std::memcpy(out, file.data() + offset, count);
                   return true;
               },
               file.size())
        .run();
}

Result<Mp4Fragments> checkMp4Claims(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return tl::unexpected(systemError(errno));
    // Box headers come in their thousands: they are read a block at a time.
    constexpr std::size_t blockSize = 64 * 1024;
    std::vector<std::uint8_t> block;
    std::uint64_t blockStart = 0;
    const auto readAt = [fd](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
        while (count > 0) {
            const auto got = ::pread(fd, out, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    };
    const auto size = static_cast<std::uint64_t>(info.st_size);
    return ClaimScanner(
               [&](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
                   if (offset > size || count > size - offset) return false;
                   if (count > blockSize) return readAt(offset, out, count);
                   if (offset < blockStart || offset + count > blockStart + block.size()) {
                       blockStart = offset;
                       block.resize(std::min<std::uint64_t>(blockSize, size - offset));
                       if (!readAt(blockStart, block.data(), block.size())) return false;
                   }
                   std::memcpy(out, block.data() + (offset - blockStart), count);
                   return true;
               },
               size)
        .run();
}

}  // namespace vexa::media
