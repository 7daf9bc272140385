// One part file, whatever its bytes, through the claims check and the reader the merge and the
// repair use. Promises checked: the check answers the same from the bytes and from the open
// file; a part the check finds damaged is not read; reading only until audio never finds more
// than reading to the end; neither crashes nor changes the file.
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "media/mp4_claims.h"
#include "media/part_contents.h"

using namespace vexa;

namespace {

media::Mp4Fragments orNone(const Result<media::Mp4Fragments>& claims) {
    return claims ? *claims : media::Mp4Fragments{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Bytes input(data, size);
    const auto part = fuzz::freshFolder("part") / "parte-0001.m4a";
    fuzz::writeFile(part, input);

    const auto fromBytes = media::checkMp4Claims(input);
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fuzz::broken("the scratch part opens");
    const auto fromFile = media::checkMp4Claims(fd);
    ::close(fd);
    fuzz::require(fromBytes.has_value() == fromFile.has_value() &&
                      orNone(fromBytes).count == orNone(fromFile).count &&
                      orNone(fromBytes).endBeforeLast == orNone(fromFile).endBeforeLast,
                  "the claims check answers the same from the bytes and from the file");

    const auto whole = media::readPart(part, media::PartReading::toTheEnd);
    const auto start = media::readPart(part, media::PartReading::untilAudio);
    if (!fromBytes) {
        fuzz::require(!whole && !start, "a part whose claims are damaged is not read");
    }
    if (start && whole) {
        fuzz::require(start->frames <= whole->frames,
                      "reading until audio finds " + std::to_string(start->frames) +
                          " frames, no more than reading to the end's " +
                          std::to_string(whole->frames));
    }
    fuzz::require(
        fuzz::readFile(part) == std::string_view(reinterpret_cast<const char*>(data), size),
        "reading a part leaves its bytes as they were");
    return 0;
}
