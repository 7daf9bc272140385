// Parts that are not the recorder's own 16 kHz AAC (made by another program, or copied in by
// hand) are joined whole, and the length reported is the written file's.
#include <gtest/gtest.h>

#include <cmath>

#include "media/aac_file_writer.h"
#include "meeting/host/event_stream.h"
#include "meeting/merge/merge.h"
#include "support/media_probe.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;
using namespace vexa::testing;

struct Format {
    const char* what;
    std::string encoding;  // ffmpeg output options
};

// The tone at the same level in every channel, so that their average is the tone itself.
const std::string mono = "-af volume=4 ";
const std::string stereo = "-af 'volume=4,pan=stereo|c0=c0|c1=c0' ";

const Format formats[] = {
    {"AAC at 8 kHz", mono + "-ar 8000 -c:a aac -f ipod"},
    {"AAC at 48 kHz, stereo", stereo + "-ar 48000 -c:a aac -f ipod"},
    {"ALAC at 44.1 kHz, stereo", stereo + "-ar 44100 -c:a alac -f ipod"},
    {"16-bit PCM at 16 kHz", mono + "-ar 16000 -c:a pcm_s16le -f mov"},
    {"32-bit float PCM at 22.05 kHz, stereo", stereo + "-ar 22050 -c:a pcm_f32le -f mov"},
};

class MergeFormats : public ::testing::TestWithParam<Format> {
protected:
    fs::path folder() const { return dir.path() / "reunion"; }

    // Two seconds of a 300 Hz tone at amplitude 0.5, in `format`.
    void writeForeignPart(const std::string& name) {
        fs::create_directories(folder());
        const auto command = "ffmpeg -v error -y -f lavfi -i 'sine=f=300:r=48000:d=2' "
                             + GetParam().encoding + " " +
                             shellQuoted(folder() / name) + " 2>&1";
        ASSERT_EQ(commandOutput(command), "") << command;
    }

    void writeOwnPart(const std::string& name) {
        fs::create_directories(folder());
        auto created = media::AacFileWriter::create(folder() / name);
        ASSERT_TRUE(created) << created.error().description;
        const auto writer = std::move(*created);
        std::vector<float> tone(32000);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(i * 0.1178f);
        ASSERT_EQ(writer->write(tone.data(), tone.size()), std::nullopt);
        ASSERT_EQ(writer->close(), std::nullopt);
    }

    std::string run(const fs::path& output) {
        const auto outcome = merge(folder().string(), output.string(), standardExportAttempts(),
                                   [](const std::string&) {});
        return eventLine(outcome.event);
    }

    static double rms(const std::vector<float>& samples, std::size_t from, std::size_t count) {
        double sum = 0;
        for (std::size_t i = from; i < from + count; ++i) sum += samples[i] * samples[i];
        return std::sqrt(sum / static_cast<double>(count));
    }

    TempDir dir;
};

TEST_P(MergeFormats, AForeignPartIsReencodedWhole) {
    writeOwnPart("parte-0001.m4a");
    writeForeignPart("parte-0002.m4a");
    const auto output = dir.path() / "salida.m4a";
    EXPECT_EQ(run(output), "{\"type\":\"merged\",\"seconds\":4.00,\"parts\":2}\n");

    // Read by another decoder (which keeps the last packet's padding, up to 1024 samples): four
    // seconds, and the tone is there to the very end.
    const auto audio = decodeWithFfmpeg(output);
    ASSERT_GE(audio.size(), 64000u);
    ASSERT_LE(audio.size(), 64000u + 1024u);
    for (std::size_t start = 0; start + 1600 <= 64000 - 320; start += 1600) {
        EXPECT_NEAR(rms(audio, start, 1600), 0.35, 0.05) << "at sample " << start;
    }
}

TEST_P(MergeFormats, ALoneForeignPartIsCopiedAndTimedAtItsOwnRate) {
    writeForeignPart("parte-0001.m4a");
    const auto output = dir.path() / "salida.m4a";
    EXPECT_EQ(run(output), "{\"type\":\"merged\",\"seconds\":2.00,\"parts\":1}\n");
    EXPECT_EQ(commandOutput("cmp " + shellQuoted(output) + " " +
                            shellQuoted(folder() / "parte-0001.m4a") + " 2>&1"),
              "");
}

INSTANTIATE_TEST_SUITE_P(Formats, MergeFormats, ::testing::ValuesIn(formats),
                         [](const auto& info) { return "Format" + std::to_string(info.index); });

}  // namespace
}  // namespace vexa::meeting
