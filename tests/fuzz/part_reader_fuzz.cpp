// One part file, whatever its bytes, through the probe and the reader the merge and the repair
// use: neither crashes nor changes the file, and a part the probe finds audio in decodes to audio.
#include "fuzz_support.h"
#include "media/audio_file_info.h"
#include "media/m4a_fragments.h"

using namespace vexa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::Bytes input(data, size);
    const auto part = fuzz::freshFolder("part") / "parte-0001.m4a";
    fuzz::writeFile(part, input);

    media::holdsFragments(part);
    const auto info = media::readAudioFileInfo(part);
    const auto samples = fuzz::decodedSamples(part);
    if (info && info->frames >= 1) {
        fuzz::require(samples >= 1, "a part the probe finds " + std::to_string(info->frames) +
                                        " frames in decodes to audio");
    }
    fuzz::require(
        fuzz::readFile(part) == std::string_view(reinterpret_cast<const char*>(data), size),
        "reading a part leaves its bytes as they were");
    return 0;
}
