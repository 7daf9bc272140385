// What a part holds is judged by its packets: a packet of AAC holds one frame of the audio's rate,
// whatever clock a damaged container counts its times in, and a join keeps all of them.
#include "media/part_contents.h"

#include <gtest/gtest.h>

#include "media/aac_file_writer.h"
#include "media/media_join.h"
#include "media/splice_join.h"
#include "support/damaged_parts.h"
#include "support/decoded_audio.h"
#include "support/media_probe.h"
#include "support/temp_dir.h"

namespace vexa::media {
namespace {

using namespace vexa::testing;

// Found by fuzzing: a part whose container counts in a clock of 29,538 Hz for audio of 16 kHz;
// the reader takes seven packets of its eight (the last is cut short), three of which do not
// decode, nor the last one.
const char* const otherClock = "clock-not-sample-rate";

TEST(PartContents, APartHoldsAFrameForEachPacketItsReaderTakes) {
    TempDir dir;
    const auto regular = dir.path() / "regular.m4a";
    auto writer = AacFileWriter::create(regular).value_or(nullptr);
    ASSERT_TRUE(writer);
    const auto tone = sine(440, 0.5, 16000, 3 * 16000);
    ASSERT_EQ(writer->write(tone.data(), tone.size()), std::nullopt);
    ASSERT_EQ(writer->close(), std::nullopt);
    struct Case {
        const char* what;
        std::filesystem::path part;
        std::int64_t frames;
        bool whole;
    };
    const Case cases[] = {
        {"a regular part of 3 s", regular, 3 * 16000, true},
        {"a part that counts in another clock", damagedPartsFixture(otherClock) / "parte-0001.m4a",
         7 * 1024, false},
        // Found by fuzzing: a container that lost its edit list shows the priming at time 0; it
        // is still no audio of the part's, and a join hides it.
        {"a part of 24 packets whose first is at time 0",
         damagedPartsFixture("priming-at-time-zero") / "parte-0001.m4a", 23 * 1024, false},
    };
    for (const auto& c : cases) {
        const auto contents = readPart(c.part);
        ASSERT_TRUE(contents) << c.what;
        EXPECT_EQ(contents->frames, c.frames) << c.what;
        EXPECT_EQ(contents->whole, c.whole) << c.what;
        EXPECT_EQ(contents->sampleRate, 16000) << c.what;
    }
}

// The join writes each packet as the frame it is: the output holds what the part's packets do,
// and every one of them that decodes in the part decodes in the output.
TEST(PartContents, AJoinOfAPartInAnotherClockKeepsEveryFrameOfIt) {
    TempDir dir;
    const auto part = damagedPartsFixture(otherClock) / "parte-0001.m4a";
    const auto output = dir.path() / "salida.m4a";
    ASSERT_EQ(spliceJoin({part}, output).outcome, JoinOutcome::done);
    const auto written = readPart(output);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->whole);
    EXPECT_EQ(written->frames, readPart(part)->frames);
    const auto decodedPart = vexa::testing::decodeAudioFile(part);
    const auto decodedOutput = vexa::testing::decodeAudioFile(output);
    ASSERT_TRUE(decodedPart && decodedOutput);
    // All but the priming frame, which the part's clock fails to hide and the output hides.
    EXPECT_EQ(decodedOutput->size(), decodedPart->size() - 1024);
    EXPECT_EQ(decodedOutput->size(), 4u * 1024);
}

}  // namespace
}  // namespace vexa::media
