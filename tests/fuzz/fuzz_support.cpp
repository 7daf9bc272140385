/*
 * Gives a fuzz target its scratch files, cuts its input into pieces and ends the run on a broken
 * promise. The scratch root carries the process id and is made on the first freshFolder call,
 * which also clears roots left by processes that have ended. A normal exit removes the root, while
 * broken() aborts and so leaves it for a later process to clear.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>


namespace vexa::fuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view rootPrefix = "vexa-fuzz-";

// A crash leaves its process's scratch folder behind: the next process removes those of
// processes that are gone.
void removeLeftovers(const fs::path& temporary) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(temporary, ignored)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(rootPrefix)) continue;
        const auto pid = name.substr(rootPrefix.size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!fs::exists(fs::path("/proc") / pid, ignored)) fs::remove_all(entry.path(), ignored);
    }
}

fs::path makeRoot() {
    const auto temporary = fs::temp_directory_path();
    removeLeftovers(temporary);
    const auto made = temporary / (std::string(rootPrefix) + std::to_string(::getpid()));
    std::error_code ignored;
    // The sweep spares this process's own id, since it is running, so a folder left under a reused
    // id is removed here; create_directories would return false if it still existed.
    fs::remove_all(made, ignored);
    if (!fs::create_directories(made, ignored)) broken("a scratch folder can be made");
    return made;
}

const fs::path& root() {
    static const fs::path made = makeRoot();
    // Declared after `made`, so destroyed before it: the path is still valid when the destructor
    // uses it.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        }
    } cleanup;
    return made;
}

}  // namespace

fs::path freshFolder(std::string_view name) {
    const auto folder = root() / name;
    std::error_code ignored;
    // Only this name is emptied: "merge/salida" leaves "merge/reunion" as it is.
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    return folder;
}

void writeFile(const fs::path& path, Bytes bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) broken("the scratch file " + path.string() + " can be written");
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The pieces are views into the input's memory, so they last only as long as it does. With `most`
// 2, "a#PARTE#b#PARTE#c" gives "a" and "b#PARTE#c".
std::vector<Bytes> splitInput(Bytes input, std::size_t most) {
    std::vector<Bytes> pieces;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    std::size_t start = 0;
    while (pieces.size() + 1 < most) {
        const auto at = text.find(partSeparator, start);
        if (at == std::string_view::npos) break;
        pieces.push_back(input.subspan(start, at - start));
        start = at + partSeparator.size();
    }
    // Added even when nothing is left, so an empty input gives one empty piece.
    pieces.push_back(input.subspan(start));
    return pieces;
}

bool watched(const std::string& promise) {
    static const char* const only = std::getenv("VEXA_FUZZ_PROMISE");
    return !only || promise.find(only) != std::string::npos;
}

void broken(const std::string& promise) {
    std::fprintf(stderr, "BROKEN PROMISE: %s\n", promise.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace vexa::fuzz
