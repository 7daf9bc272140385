// The merge of a meeting folder of one to four parts, the input's pieces between separators
// (parte-0001.m4a, parte-0002.m4a, ...), into an output that an earlier merge left. Promises
// checked: no part changes; a merge that succeeds states, and its output decodes to, the sum of
// what its parts decode to, which is more than nothing; one that fails keeps the earlier
// output, and fails only when no part decodes; none leaves a staged file beside the output.
#include <cmath>
#include <cstdio>

#include "fuzz_support.h"
#include "media/m4a_fragments.h"
#include "meeting/merge/merge.h"

using namespace vexa;

namespace {

constexpr double rate = 16000;
// The stated seconds have two decimals; each join may move the audio by half an AAC frame; an
// open part decodes to its hidden first frame too.
double tolerance(std::size_t parts, std::size_t open) {
    return 0.005 +
           (static_cast<double>(parts) * 512 + static_cast<double>(open * fuzz::hiddenFrame)) /
               rate;
}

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
    std::snprintf(text, sizeof text, "%.3f s", value);
    return text;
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
    std::int64_t held = 0;
    std::size_t open = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto name = partName(i);
        fuzz::writeFile(folder / name, pieces[i]);
        bytes.emplace_back(reinterpret_cast<const char*>(pieces[i].data()), pieces[i].size());
        held += fuzz::decodedSamples(folder / name);
        open += media::holdsFragments(folder / name) ? 1 : 0;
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
    const double sum = static_cast<double>(held) / rate;
    if (outcome.status != 0) {
        fuzz::require(fuzz::readFile(output) == earlier, "a failed merge keeps the earlier output");
        fuzz::require(held == 0, "a merge fails only when no part decodes (the parts decode to " +
                                     seconds(sum) + "): " + meeting::eventLine(outcome.event));
        return 0;
    }
    fuzz::require(valueOf(outcome.event, "type") == "\"merged\"", "status 0 comes with \"merged\"");
    const double stated = std::stod(valueOf(outcome.event, "seconds"));
    const double decoded = static_cast<double>(fuzz::decodedSamples(output)) / rate;
    const std::string measured = "\"merged\" states " + seconds(stated) +
                                 ", the output decodes to " + seconds(decoded) + ", the parts to " +
                                 seconds(sum);
    fuzz::require(stated > 0, "\"merged\" states more than 0 seconds");
    fuzz::require(std::abs(stated - sum) <= tolerance(pieces.size(), open),
                  "\"merged\" states the sum of what the parts decode to: " + measured);
    fuzz::require(std::abs(decoded - sum) <= tolerance(pieces.size(), open),
                  "the output decodes to the sum of what the parts decode to: " + measured);
    return 0;
}
