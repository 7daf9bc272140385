#pragma once

// Part files as they come back damaged: the reproducers kept in tests/fixtures/damaged-parts,
// and damage a test does to a part it wrote.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "media/aac_encoder.h"
#include "media/m4a_writer.h"
#include "support/signal_analysis.h"

namespace vexa::testing {

inline std::filesystem::path damagedPartsFixture(const std::string& name) {
    return std::filesystem::path(VEXA_SOURCE_DIR) / "tests" / "fixtures" / "damaged-parts" / name;
}

inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeFileBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every file of a folder and its bytes, to tell whether anything in it changed.
inline std::map<std::string, std::string> folderBytes(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] = fileBytes(entry.path());
    }
    return files;
}

// A copy of a fixture's folder that a test may have changed.
inline void copyFixture(const std::string& name, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const auto& entry : std::filesystem::directory_iterator(damagedPartsFixture(name))) {
        writeFileBytes(folder / entry.path().filename(), fileBytes(entry.path()));
    }
}

// What a writer leaves on disk while a part is open: its fragments, as a kill would leave them.
inline void writeOpenPart(const std::filesystem::path& path, std::size_t frames,
                          double amplitude = 0.5) {
    auto encoder = media::makeAacEncoder().value_or(nullptr);
    const auto tone = sine(440, amplitude, 16000, frames);
    std::vector<media::AacPacket> packets;
    encoder->encode(tone.data(), tone.size(), packets);
    const auto writing = path.parent_path() / "escribiendo.m4a";
    auto writer = media::createCrashSafeM4a(writing, encoder->decoderConfig()).value_or(nullptr);
    for (const auto& packet : packets) writer->write(packet);
    std::filesystem::copy_file(writing, path);
    writer.reset();
    std::filesystem::remove(writing);
}

inline std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

inline void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// Where the box of `type` starts, looking at the top level from `from` on; npos if none.
inline std::size_t topLevelBox(const std::string& bytes, const std::string& type,
                               std::size_t from = 0) {
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const std::uint32_t size = bigEndian32(bytes, at);
        if (at >= from && bytes.compare(at + 4, 4, type) == 0) return at;
        if (size < 8) break;
        at += size;
    }
    return std::string::npos;
}

// A regular part whose index says where its audio is, but points past the file's end: its
// container claims its length, yet not one packet can be read.
inline void pointChunksPastTheEnd(const std::filesystem::path& path) {
    auto bytes = fileBytes(path);
    const auto stco = bytes.find("stco");
    const std::uint32_t chunks = bigEndian32(bytes, stco + 8);
    for (std::uint32_t i = 0; i < chunks; ++i) putBigEndian32(bytes, stco + 12 + 4 * i, 0x7fff0000);
    writeFileBytes(path, bytes);
}

// Where each top-level box of `type` starts.
inline std::vector<std::size_t> topLevelBoxes(const std::string& bytes, const std::string& type) {
    std::vector<std::size_t> found;
    for (auto at = topLevelBox(bytes, type); at != std::string::npos;
         at = topLevelBox(bytes, type, at + 1)) {
        found.push_back(at);
    }
    return found;
}

// An open part one of whose fragments (`fragment`, from 0) says its audio starts `fromEnd`
// bytes before the file's end: a damaged spot, with whole fragments after it.
inline void pointFragmentNearTheEnd(const std::filesystem::path& path, std::size_t fragment,
                                    std::uint32_t fromEnd) {
    auto bytes = fileBytes(path);
    const auto moof = topLevelBoxes(bytes, "moof").at(fragment);
    // A run's data offset follows its type, flags and sample count; it counts from the fragment.
    const auto trun = bytes.find("trun", moof);
    putBigEndian32(bytes, trun + 12, static_cast<std::uint32_t>(bytes.size() - moof) - fromEnd);
    writeFileBytes(path, bytes);
}

// An open part that ends where its fragment `fragment` (from 0) began.
inline void keepFragmentsBefore(const std::filesystem::path& path, std::size_t fragment) {
    const auto bytes = fileBytes(path);
    writeFileBytes(path, bytes.substr(0, topLevelBoxes(bytes, "moof").at(fragment)));
}

// An open part whose first fragment was written twice, the copy right after it.
inline void repeatFirstFragment(const std::filesystem::path& path) {
    auto bytes = fileBytes(path);
    const auto moof = topLevelBox(bytes, "moof");
    const auto mdat = topLevelBox(bytes, "mdat", moof);
    const auto end = mdat + bigEndian32(bytes, mdat);
    bytes.insert(end, bytes.substr(moof, end - moof));
    writeFileBytes(path, bytes);
}

// An open part's first fragment index (its `moof`, without its audio) repeated `times` times
// before it: a part whose index claims far more than its bytes hold.
inline void repeatFirstFragmentIndex(std::string& bytes, int times) {
    const auto moof = topLevelBox(bytes, "moof");
    const auto index = bytes.substr(moof, bigEndian32(bytes, moof));
    std::string repeated;
    repeated.reserve(index.size() * times);
    for (int i = 0; i < times; ++i) repeated += index;
    bytes.insert(moof, repeated);
}

}  // namespace vexa::testing
