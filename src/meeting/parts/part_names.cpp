/*
 * Maps part numbers to file names and back, and lists a folder's parts in number order by running
 * each entry's name through the same parser. Reading is looser than writing: names with a sign, or
 * with fewer or more zeros than the writer would use, are parts too.
 */
#include "meeting/parts/part_names.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace vexa::meeting {
namespace {

constexpr std::string_view prefix = "parte-";
constexpr std::string_view suffix = ".m4a";

bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (!allDigits(text)) return std::nullopt;
    // Parse with the sign in place so that the most negative value is in range too.
    std::string signedDigits = negative ? "-" : "";
    // Only a minus is put back, since from_chars accepts no leading plus; digits beyond 64 bits
    // make it report an error, and the name is then no part.
    signedDigits += text;
    std::int64_t value = 0;
    const auto end = signedDigits.data() + signedDigits.size();
    const auto result = std::from_chars(signedDigits.data(), end, value);
    if (result.ec != std::errc{} || result.ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::string partFileName(std::int64_t number) {
    char name[64];
    // 7 gives "parte-0007.m4a" and 12345 gives "parte-12345.m4a": the width is a minimum, so long
    // numbers are not cut.
    std::snprintf(name, sizeof name, "parte-%04lld.m4a", static_cast<long long>(number));
    return name;
}

std::optional<std::int64_t> partNumber(std::string_view fileName) {
    if (!fileName.starts_with(prefix) || !fileName.ends_with(suffix)) return std::nullopt;
    // Keeps the unsigned subtraction below from wrapping; "parte-.m4a" passes with an empty
    // middle, which the parser then refuses.
    if (fileName.size() < prefix.size() + suffix.size()) return std::nullopt;
    const auto middle =
        fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    return parseSignedDecimal(middle);
}

std::vector<PartEntry> parts(const std::filesystem::path& folder) {
    std::vector<PartEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error), end;
    for (; !error && listing != end; listing.increment(error)) {
        const auto name = listing->path().filename().string();
        if (const auto number = partNumber(name)) entries.push_back({*number, folder / name});
    }
    // An error part-way through drops the entries already read, so a partial listing is not taken
    // for a whole one.
    if (error) return {};
    // Equal numbers do occur: "parte-1.m4a" and "parte-0001.m4a" are both 1.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const PartEntry& a, const PartEntry& b) { return a.number < b.number; });
    return entries;
}

}  // namespace vexa::meeting
