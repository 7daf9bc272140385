// The repair of a part a kill left open, as a new recording into its folder does it first.
// Promises checked: the part decodes afterwards to at least what the damaged file decoded to
// (bar the hidden frame an open part's reader plays);
// a part that is not in fragments, or that the repair says it could not close, keeps its bytes;
// nothing is left beside it.
#include "fuzz_support.h"
#include "media/m4a_fragments.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = fuzz::freshFolder("repair");
    const auto part = folder / "parte-0001.m4a";
    fuzz::writeFile(part, {data, size});
    const std::string original(reinterpret_cast<const char*>(data), size);
    const bool open = media::holdsFragments(part);
    const auto before = fuzz::decodedSamples(part);

    Notes notes;
    meeting::prepareFolderForRecording(folder, notes);

    const auto after = fuzz::decodedSamples(part);
    fuzz::require(after >= before - (open ? fuzz::hiddenFrame : 0),
                  "the repair leaves the part decoding to " + std::to_string(after) +
                      " samples, no fewer than the damaged file's " + std::to_string(before));
    fuzz::require(fuzz::namesIn(folder) == std::vector<std::string>{"parte-0001.m4a"},
                  "the repair leaves nothing beside the part");
    if (!open || notes.mention("No pudo cerrar")) {
        fuzz::require(fuzz::readFile(part) == original,
                      "a part the repair does not close keeps its bytes");
    }
    return 0;
}
