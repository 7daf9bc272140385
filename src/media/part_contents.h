#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace vexa::media {

// What a part file really holds, judged by its packets and its decoder rather than by what its
// container says.
struct PartContents {
    std::int64_t frames = 0;  // the audio its readable packets hold from time 0, at its own rate
    int sampleRate = 0;
    int channels = 0;
    // Every packet was read to the end of the file, none repeated a time, and they hold all
    // the container says: the file can be taken as it is.
    bool whole = false;
};

// How much of a part to read: all of it, or only enough to know whether it holds audio.
enum class PartReading { toTheEnd, untilAudio };

// Reads a part as a merge takes it, in memory that does not grow with its length: what its
// boxes claim is checked against its size first (checkMp4Claims), then its audio stream's
// decoder is opened and one of its first packets after the very first (which only primes the
// decoder) decoded, then its packets are read up to the
// first that cannot be read, in the order of their times, leaving out those whose time does not
// advance. Fails on a damaged file, one without an audio stream or packets, one whose decoder
// does not open or decodes none of its first packets; only regular files are opened.
// `untilAudio` stops once a packet decoded and one holds audio past time 0: `frames` is then
// only what was read (at least 1 when the part holds audio) and `whole` false.
Result<PartContents> readPart(const std::filesystem::path& path,
                              PartReading reading = PartReading::toTheEnd);

}  // namespace vexa::media
