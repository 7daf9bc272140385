// Tells a fragmented MP4 from a regular one by its top-level boxes, without a demuxer: a
// fragmented file has movie fragments ("moof") after its index.
#include <unistd.h>

#include <array>
#include <cstring>

#include "base/owned_file.h"
#include "media/m4a_fragments.h"

namespace vexa::media {
namespace {

std::uint64_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

bool holdsFragments(const std::filesystem::path& path) {
    auto file = OwnedFile::openRegular(path);
    if (!file) return false;
    std::uint64_t offset = 0;
    for (;;) {
        std::array<std::uint8_t, 16> header{};
        const auto got = ::pread(file->fd(), header.data(), header.size(),
                                 static_cast<off_t>(offset));
        if (got < 8) return false;
        if (std::memcmp(header.data() + 4, "moof", 4) == 0) return true;
        std::uint64_t size = bigEndian(header.data(), 4);
        if (size == 1) {
            if (got < 16) return false;
            size = bigEndian(header.data() + 8, 8);
        }
        if (size < 8) return false;  // runs to the end of the file, or is not a box at all
        offset += size;
    }
}

}  // namespace vexa::media
