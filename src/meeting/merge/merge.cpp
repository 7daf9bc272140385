#include "meeting/merge/merge.h"

#include <cerrno>
#include <cstring>

#include "meeting/json.h"
#include "meeting/part_names.h"
#include "meeting/unicode.h"
#include "platform/aac.h"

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

bool isDirectory(const fs::path& path) {
    std::error_code ignored;
    return fs::is_directory(fs::symlink_status(path, ignored));
}

std::vector<fs::path> usableParts(const std::vector<PartEntry>& entries) {
    std::vector<fs::path> usable;
    for (const auto& entry : entries) {
        platform::PlatformError ignored;
        const auto info = platform::readAudioFileInfo(entry.url, ignored);
        if (info && info->frames >= 1) usable.push_back(entry.url);
    }
    return usable;
}

platform::PlatformError fileSystemError(const std::error_code& error) {
    return {error.message(), error.value()};
}

MergeOutcome error(const std::string& message) {
    return {{{"type", json("error")}, {"message", json(message)}}, 1};
}

// The output was begun: it goes, and the failure is reported.
MergeOutcome failAfterOutputBegun(const fs::path& output, const Failure& failure) {
    if (!isDirectory(output)) {
        std::error_code ignored;
        fs::remove(output, ignored);
    }
    return error("No se pudieron unir las partes: " + describe(failure));
}

std::optional<Failure> produce(const std::vector<fs::path>& usable, const fs::path& output,
                               const std::vector<ExportAttempt>& attempts,
                               const std::function<void(const std::string&)>& diagnostic) {
    if (usable.size() == 1) {
        std::error_code copyError;
        fs::copy_file(usable.front(), output, fs::copy_options::overwrite_existing, copyError);
        if (copyError) return fileSystemError(copyError);
        return std::nullopt;
    }
    return exportParts(usable, output, attempts, diagnostic);
}

}  // namespace

MergeOutcome merge(const std::string& folderText, const std::string& outputText,
                   const std::vector<ExportAttempt>& attempts,
                   const std::function<void(const std::string&)>& diagnostic) {
    const auto folder = absolute(folderText);
    const auto output = absolute(outputText);
    const auto entries = parts(folder);

    const auto target = standardized(output);
    for (const auto& entry : entries) {
        if (sameText(standardized(entry.url), target)) {
            return error("La salida no puede ser una de las partes");
        }
    }
    const auto usable = usableParts(entries);
    if (usable.empty()) return error("La reunión no tiene audio que se pueda leer");

    std::error_code folderError;
    fs::create_directories(output.parent_path(), folderError);
    if (folderError) return failAfterOutputBegun(output, fileSystemError(folderError));
    // A directory in the output's place is refused, and left as it is with all it holds.
    if (isDirectory(output)) {
        return error("No se pudieron unir las partes: " +
                     describe(platform::PlatformError{std::strerror(EISDIR), EISDIR}));
    }
    std::error_code ignored;
    fs::remove(output, ignored);

    if (auto failure = produce(usable, output, attempts, diagnostic)) {
        return failAfterOutputBegun(output, *failure);
    }
    platform::PlatformError readError;
    const auto written = platform::readAudioFileInfo(output, readError);
    if (!written) return failAfterOutputBegun(output, readError);
    const double seconds = static_cast<double>(written->frames) / platform::AacSettings::sampleRate;
    return {{{"type", json("merged")},
             {"seconds", json(seconds, 2)},
             {"parts", std::to_string(usable.size())}},
            0};
}

}  // namespace vexa::meeting
