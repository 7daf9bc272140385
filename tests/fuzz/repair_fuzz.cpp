// The repair of a part a kill left open, as a new recording into its folder does it first.
// Promises checked: a part it says it closed is no longer in fragments and holds, as the reader
// takes it, at least what the damaged file held; a part that is not in fragments, or that it
// says it could not close, keeps its bytes; nothing is left beside it.
#include "fuzz_support.h"
#include "media/m4a_fragments.h"
#include "media/part_contents.h"
#include "meeting/recorder/folder_preparation.h"

using namespace vexa;

namespace {

class Notes final : public meeting::EventSink {
  public:
    void emit(const meeting::Event& event) override { lines.push_back(meeting::eventLine(event)); }
    bool mention(std::string_view text) const {
        for (const auto& line : lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::vector<std::string> lines;
};

std::int64_t framesHeld(const std::filesystem::path& part) {
    const auto contents = media::readPart(part);
    return contents ? contents->frames : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = fuzz::freshFolder("repair");
    const auto part = folder / "parte-0001.m4a";
    const auto copy = fuzz::freshFolder("repair-original") / "parte-0001.m4a";
    fuzz::writeFile(part, {data, size});
    fuzz::writeFile(copy, {data, size});
    const std::string original(reinterpret_cast<const char*>(data), size);
    const bool open = media::holdsFragments(part);

    Notes notes;
    meeting::prepareFolderForRecording(folder, notes);

    fuzz::require(fuzz::namesIn(folder) == std::vector<std::string>{"parte-0001.m4a"},
                  "the repair leaves nothing beside the part");
    if (!open || notes.mention("No pudo cerrar")) {
        fuzz::require(fuzz::readFile(part) == original,
                      "a part the repair does not close keeps its bytes");
        return 0;
    }
    fuzz::require(notes.mention("Cerró la parte"), "the repair says what it did to an open part");
    fuzz::require(!media::holdsFragments(part), "a part the repair closed is not in fragments");
    const auto before = framesHeld(copy);
    const auto after = framesHeld(part);
    fuzz::require(after >= before, "the repair leaves the part holding " + std::to_string(after) +
                                       " frames, no fewer than the damaged file's " +
                                       std::to_string(before));
    return 0;
}
