#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::meeting {

// "parte-0001.m4a": the number zero-padded to at least four digits.
std::string partFileName(std::int64_t number);

// The number in a part file name: "parte-", an optional sign and decimal digits within the signed
// 64-bit range, ".m4a", all with exact case. Absent for any other name.
std::optional<std::int64_t> partNumber(std::string_view fileName);

struct PartEntry {
    std::int64_t number;
    std::filesystem::path url;
};

// The entries of `folder` named like part files, whatever their kind, in ascending order of their
// numbers; equal numbers keep the order of the directory listing. A folder that cannot be listed
// gives an empty list.
std::vector<PartEntry> parts(const std::filesystem::path& folder);

}  // namespace vexa::meeting
