#include "meeting/merge/merge.h"

#include <cerrno>
#include <cstring>
#include <variant>

#include "base/file_copy.h"
#include "base/owned_file.h"
#include "media/audio_file_info.h"
#include "media/m4a_fragments.h"
#include "meeting/host/codes.h"
#include "meeting/host/json.h"
#include "meeting/host/unicode.h"
#include "meeting/merge/same_file.h"
#include "meeting/merge/staged_output.h"
#include "meeting/parts/part_names.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;

fs::path absolute(const std::string& text) {
    std::error_code ignored;
    const auto path = fs::absolute(text, ignored);
    return path.empty() ? fs::path(text) : path;
}

// The absolute path with "." and ".." resolved, as text, for comparing two locations.
std::string standardized(const fs::path& path) {
    auto text = absolute(path.string()).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// By name first, as the host wrote them, then by what is on disk.
bool outputIsAPart(const fs::path& output, const std::vector<PartEntry>& entries) {
    const auto target = standardized(output);
    for (const auto& entry : entries) {
        if (sameText(standardized(entry.url), target)) return true;
    }
    return isOneOfTheParts(output, entries);
}

bool isDirectory(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(fs::symlink_status(path, ignored));
}

// "salida/", "salida/." or "..": a folder, never a file to write.
bool namesAFolder(const fs::path& path) {
    const auto name = path.filename();
    return name.empty() || name == "." || name == "..";
}

std::vector<fs::path> usableParts(const std::vector<PartEntry>& entries) {
    std::vector<fs::path> usable;
    for (const auto& entry : entries) {
        const auto info = media::readAudioFileInfo(entry.url);
        if (info && info->frames >= 1) usable.push_back(entry.url);
    }
    return usable;
}

PlatformError fileSystemError(const std::error_code& error) {
    return {error.message(), error.value()};
}

MergeOutcome error(std::string_view code, const std::string& message) {
    return {errorEvent(code, message), 1};
}

MergeOutcome failed(const Failure& failure) {
    return error(codes::mergeFailed, "No se pudieron unir las partes: " + describe(failure));
}

// A directory in the output's place is refused, and left as it is with all it holds.
MergeOutcome isADirectory() {
    return failed(systemError(EISDIR));
}

std::optional<Failure> produce(const std::vector<fs::path>& usable, const fs::path& target,
                               const std::vector<ExportAttempt>& attempts,
                               const std::function<void(const std::string&)>& diagnostic) {
    // A part that a killed recording left in fragments is joined, not copied: the output is
    // then the regular file players expect.
    if (usable.size() == 1 && !media::holdsFragments(usable.front())) {
        if (auto failure = copyRegularFile(usable.front(), target)) return *failure;
        return std::nullopt;
    }
    return exportParts(usable, target, attempts, diagnostic);
}

// Writes the merged file under the staged name and reads its length back from it, in its own
// time base: what the host is told is what the file holds.
std::variant<double, Failure> writeStaged(const std::vector<fs::path>& usable,
                                          const fs::path& staged,
                                          const std::vector<ExportAttempt>& attempts,
                                          const std::function<void(const std::string&)>& diagnostic) {
    if (auto failure = produce(usable, staged, attempts, diagnostic)) return *failure;
    const auto written = media::readAudioFileInfo(staged);
    if (!written) return written.error();
    return static_cast<double>(written->frames) / written->sampleRate;
}

}  // namespace

MergeOutcome merge(const std::string& folderText, const std::string& outputText,
                   const std::vector<ExportAttempt>& attempts,
                   const std::function<void(const std::string&)>& diagnostic,
                   const std::function<void()>& partsChecked) {
    const auto folder = absolute(folderText);
    const auto output = absolute(outputText);
    const auto entries = parts(folder);

    if (outputIsAPart(output, entries))
        return error(codes::outputIsAPart, "La salida no puede ser una de las partes");
    const auto usable = usableParts(entries);
    if (usable.empty())
        return error(codes::nothingToMerge, "La reunión no tiene audio que se pueda leer");
    if (namesAFolder(output)) return isADirectory();

    std::error_code folderError;
    fs::create_directories(output.parent_path(), folderError);
    if (folderError) return failed(fileSystemError(folderError));
    if (isDirectory(output)) return isADirectory();
    if (partsChecked) partsChecked();

    const auto staged = stagingPath(output);
    std::error_code ignored;
    fs::remove(staged, ignored);  // left by a merge that was killed
    auto written = writeStaged(usable, staged, attempts, diagnostic);
    if (const auto* seconds = std::get_if<double>(&written)) {
        if (auto failure = publishStaged(staged, output)) {
            written = Failure(*failure);
        } else {
            return {{{"type", json("merged")},
                     {"seconds", json(*seconds, 2)},
                     {"parts", std::to_string(usable.size())}},
                    0};
        }
    }
    fs::remove(staged, ignored);
    return failed(std::get<Failure>(written));
}

}  // namespace vexa::meeting
