#include "meeting/merge/merge.h"

#include <cerrno>
#include <cstring>
#include <variant>

#include "base/file_copy.h"
#include "base/owned_file.h"
#include "media/part_contents.h"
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

// The parts something can be merged from, judged by what they hold, and the names of those
// left out.
struct Usable {
    fs::path path;
    media::PartContents contents;
};

// Each part is read only until it shows audio, as the join reads it whole; one that may be
// copied as it is (a lone regular part) is read to its end, since only a whole one is copied.
void sortParts(const std::vector<PartEntry>& entries, std::vector<Usable>& usable,
               std::vector<std::string>& leftOut) {
    const auto mayBeCopied = [](const fs::path& part) { return !media::holdsFragments(part); };
    const bool lone = entries.size() == 1;
    for (const auto& entry : entries) {
        const auto reading = lone && mayBeCopied(entry.url) ? media::PartReading::toTheEnd
                                                            : media::PartReading::untilAudio;
        const auto contents = media::readPart(entry.url, reading);
        if (contents && contents->frames >= 1) {
            usable.push_back({entry.url, *contents});
        } else {
            leftOut.push_back(entry.url.filename().string());
        }
    }
    if (!lone && usable.size() == 1 && mayBeCopied(usable.front().path)) {
        if (const auto whole = media::readPart(usable.front().path)) usable.front().contents = *whole;
    }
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

// A part that is whole and regular is copied as it is; one that a killed recording left in
// fragments, or one with damage, is joined, so that the output is a regular file holding what
// the part really holds.
bool copiedAsItIs(const std::vector<Usable>& usable) {
    return usable.size() == 1 && usable.front().contents.whole &&
           !media::holdsFragments(usable.front().path);
}

// Writes the merged file under the staged name and reads it back: a copy must hold the part's
// bytes, a join must read as a whole part that holds audio. The seconds the host is told are
// those it holds.
std::variant<double, Failure> writeStaged(const std::vector<Usable>& usable,
                                          const fs::path& staged,
                                          const std::vector<ExportAttempt>& attempts,
                                          const std::function<void(const std::string&)>& diagnostic) {
    if (copiedAsItIs(usable)) {
        const auto& only = usable.front();
        if (auto failure = copyRegularFile(only.path, staged)) return *failure;
        if (!sameBytes(only.path, staged)) return MeetingError("la copia no es igual a la parte");
        return static_cast<double>(only.contents.frames) / only.contents.sampleRate;
    }
    std::vector<fs::path> paths;
    for (const auto& part : usable) paths.push_back(part.path);
    if (auto failure = exportParts(paths, staged, attempts, diagnostic)) return *failure;
    const auto written = media::readPart(staged);
    if (!written) return written.error();
    if (!written->whole || written->frames < 1) {
        return MeetingError("el archivo unido no tiene el audio que dice");
    }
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
    std::vector<Usable> usable;
    std::vector<std::string> leftOut;
    sortParts(entries, usable, leftOut);
    if (usable.empty())
        return error(codes::nothingToMerge, "La reunión no tiene audio que se pueda leer");
    if (namesAFolder(output)) return isADirectory();

    std::error_code folderError;
    fs::create_directories(output.parent_path(), folderError);
    if (folderError) return failed(systemError(folderError.value()));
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
            Event event{{"type", json("merged")},
                        {"seconds", json(*seconds, 2)},
                        {"parts", std::to_string(usable.size())}};
            if (!leftOut.empty()) event.push_back({"skipped", json(leftOut)});
            return {event, 0};
        }
    }
    fs::remove(staged, ignored);
    return failed(std::get<Failure>(written));
}

}  // namespace vexa::meeting
