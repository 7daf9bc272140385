// The merge of a meeting folder of one to four parts, the input's pieces between separators
// (parte-0001.m4a, parte-0002.m4a, ...), into an output that an earlier merge left. Promises
// checked: no part changes; every part is used or named as skipped; a merge that succeeds
// states what its output holds, read back whole, which is some audio: no more than the packets
// of the parts it used hold, and no less than what of them decodes (a part encoded anew keeps
// only that); one that fails keeps the earlier output, and fails only when no part holds audio;
// none leaves a staged file beside the output.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "media/m4a_fragments.h"
#include "media/part_contents.h"
#include "meeting/merge/merge.h"
#include "support/decoded_audio.h"

using namespace vexa;

namespace {

// Each part may land up to half an AAC frame off where the join puts it.
double tolerance(std::size_t parts) { return static_cast<double>(parts) * 512 / 16000; }

std::string valueOf(const meeting::Event& event, std::string_view key) {
    for (const auto& field : event) {
        if (field.key == key) return field.value;
    }
    return {};
}

std::string partName(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "parte-%04zu.m4a", index + 1);
    return name;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f s", value);
    return text;
}

double secondsHeld(const Result<media::PartContents>& contents) {
    return contents && contents->sampleRate > 0
               ? static_cast<double>(contents->frames) / contents->sampleRate
               : 0;
}

// An open part's first packet (priming, or the previous part's last packet given again) is
// hidden by its edit list and left out by its reader, but a join may carry it.
constexpr std::int64_t hiddenFrame = 1024;

// What of a part decodes, as far as its packets go: the decoder may also play an open part's
// hidden first packet, or a fragment given twice, which the part's reader leaves out.
double secondsDecoded(const std::filesystem::path& part, double held) {
    const auto decoded = vexa::testing::decodeAudioFile(part);
    return std::min(held, decoded ? static_cast<double>(decoded->size()) / 16000 : 0.0);
}

bool holdsAudio(const std::filesystem::path& part) {
    const auto contents = media::readPart(part, media::PartReading::untilAudio);
    return contents && contents->frames >= 1;
}

// With VEXA_FUZZ_MEASURE set, how far each merge's figures lie apart, for setting tolerance().
void measure(std::size_t used, double stated, double read, double sum, double decodes) {
    static const bool on = std::getenv("VEXA_FUZZ_MEASURE") != nullptr;
    if (on) {
        std::fprintf(stderr, "MEASURE used=%zu stated-read=%.6f read-sum=%.6f read-decodes=%.6f\n",
                     used, stated - read, read - sum, read - decodes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pieces = fuzz::splitInput({data, size}, 4);
    const auto folder = fuzz::freshFolder("merge/reunion");
    const auto outputFolder = fuzz::freshFolder("merge/salida");
    const auto output = outputFolder / "salida.m4a";
    const std::string earlier = "an earlier merge's output";
    fuzz::writeFile(output,
                    {reinterpret_cast<const std::uint8_t*>(earlier.data()), earlier.size()});

    std::vector<std::string> bytes;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        fuzz::writeFile(folder / partName(i), pieces[i]);
        bytes.emplace_back(reinterpret_cast<const char*>(pieces[i].data()), pieces[i].size());
    }

    const auto outcome =
        meeting::merge(folder.string(), output.string(), meeting::standardExportAttempts(),
                       [](const std::string&) {});

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        fuzz::require(fuzz::readFile(folder / partName(i)) == bytes[i],
                      "the merge leaves " + partName(i) + " as it was");
    }
    fuzz::require(fuzz::namesIn(outputFolder) == std::vector<std::string>{"salida.m4a"},
                  "the merge leaves nothing but its output beside it");
    if (outcome.status != 0) {
        fuzz::require(fuzz::readFile(output) == earlier, "a failed merge keeps the earlier output");
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            fuzz::require(!holdsAudio(folder / partName(i)),
                          "a merge fails only when no part holds audio (" + partName(i) +
                              " does): " + meeting::eventLine(outcome.event));
        }
        return 0;
    }
    fuzz::require(valueOf(outcome.event, "type") == "\"merged\"", "status 0 comes with \"merged\"");
    const auto skipped = valueOf(outcome.event, "skipped");
    const auto used = std::stoul(valueOf(outcome.event, "parts"));
    double sum = 0;
    double decodes = 0;
    std::size_t named = 0;
    std::size_t open = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto name = partName(i);
        if (skipped.find('"' + name + '"') != std::string::npos) {
            ++named;
        } else {
            const double held = secondsHeld(media::readPart(folder / name));
            sum += held;
            open += media::holdsFragments(folder / name) ? 1 : 0;
            decodes += secondsDecoded(folder / name, held);
        }
    }
    fuzz::require(used + named == pieces.size(),
                  "\"merged\" counts every part as used or skipped: " +
                      meeting::eventLine(outcome.event));
    const auto written = media::readPart(output);
    fuzz::require(written && written->whole, "the merged output reads back whole");
    const double stated = std::stod(valueOf(outcome.event, "seconds"));
    const double read = secondsHeld(written);
    measure(used, stated, read, sum, decodes);
    const std::string measured = "\"merged\" states " + seconds(stated) +
                                 ", the output holds " + seconds(read) + ", the parts it used " +
                                 seconds(sum) + ", of which " + seconds(decodes) + " decode";
    fuzz::require(written->frames >= 1, "the merged output holds audio: " + measured);
    fuzz::require(std::abs(stated - read) <= 0.005 + 1e-9,
                  "\"merged\" states what its output holds: " + measured);
    fuzz::require(read <= sum + tolerance(used) + static_cast<double>(open) * hiddenFrame / 16000,
                  "the output holds no more than the parts it used: " + measured);
    fuzz::require(read >= decodes - tolerance(used),
                  "the output holds no less than what of the parts it used decodes: " + measured);
    return 0;
}
