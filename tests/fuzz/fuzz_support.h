#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the fuzz targets share: a scratch folder of the process's own, files in and out, and how
// a broken promise ends the run so that libFuzzer keeps the input that broke it.
namespace vexa::fuzz {

using Bytes = std::span<const std::uint8_t>;

// A folder under the process's own scratch folder, emptied for every input.
std::filesystem::path freshFolder(std::string_view name);

void writeFile(const std::filesystem::path& path, Bytes bytes);
std::string readFile(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

// An input holding several files: the pieces between separators, at most `most` of them (the
// last one keeps any further separators).
constexpr std::string_view partSeparator = "#PARTE#";
std::vector<Bytes> splitInput(Bytes input, std::size_t most);

// Ends the process as a crash does, naming the promise the input broke.
[[noreturn]] void broken(const std::string& promise);
// Whether a broken promise ends the run: all of them, or with VEXA_FUZZ_PROMISE set only those
// whose text holds it, so that minimizing the input of one finding does not drift to another.
bool watched(const std::string& promise);
inline void require(bool kept, const std::string& promise) {
    if (!kept && watched(promise)) broken(promise);
}

}  // namespace vexa::fuzz
