// Parts joined end to end must sound like one recording: no gap, click or phase jump at a join.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/aac_file_writer.h"
#include "media/audio_file_info.h"
#include "media/media_join.h"
#include "media/splice_join.h"
#include "meeting/merge/merge.h"
#include "meeting/parts/part_names.h"
#include "meeting/recorder/part_writer.h"
#include "support/aac_packets.h"
#include "support/collecting_events.h"
#include "support/decoded_audio.h"
#include "support/faulty_part_files.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;
using namespace vexa::testing;

constexpr double frequency = 440;
constexpr std::size_t window = 1600;  // 100 ms

class Gapless : public ::testing::Test {
protected:
    // One recording session: a continuous tone cut into parts of about `partFrames`.
    void record(int partCount, std::size_t partFrames) {
        PartWriter writer(MeetingFolder(dir.path()), parts(dir.path()).empty() ? 0 : parts(dir.path()).back().number,
                          static_cast<std::int64_t>(partFrames), events, files);
        const auto lastPart = writer.partIndex() + partCount;
        while (writer.partIndex() < lastPart || writer.partOpen()) {
            const std::size_t frames = 1365 + (written % 3);
            const auto buffer = sine(frequency, 0.5, 16000, frames, written);
            signal.insert(signal.end(), buffer.begin(), buffer.end());
            ASSERT_TRUE(writer.write(buffer.data(), buffer.size()));
            written += frames;
        }
        writer.markResumed();
        writer.endStream();
    }

    std::vector<fs::path> partFiles() {
        std::vector<fs::path> out;
        for (const auto& part : parts(dir.path())) out.push_back(part.url);
        return out;
    }

    // The parts that begin a new stream, by index: those that do not begin with the previous
    // part's last packet, as a later part of one stream does.
    std::vector<std::size_t> newStreams() {
        std::vector<std::size_t> out;
        Packets previous;
        const auto files = partFiles();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto own = packetsOf(files[i]);
            if (i > 0 && (own.empty() || previous.empty() || own.front() != previous.back())) {
                out.push_back(i);
            }
            previous = own;
        }
        return out;
    }

    std::vector<std::int64_t> joins() {
        std::vector<std::int64_t> out;
        std::int64_t position = 0;
        for (const auto& part : partFiles()) {
            position += media::readAudioFileInfo(part)->frames;
            out.push_back(position);
        }
        out.pop_back();
        return out;
    }

    std::vector<float> decode(const fs::path& path) {
        auto audio = vexa::testing::decodeAudioFile(path);
        EXPECT_TRUE(audio) << audio.error().description;
        return audio.value_or(std::vector<float>{});
    }

    // No 100 ms window across a join may be more than 10 dB worse, in tone against everything
    // else, than the windows elsewhere. The fast AAC coder's own quality on a pure tone swings
    // between about 27 and 45 dB from frame to frame, so a join is compared with the coder's
    // ordinary worst (the tenth percentile), not with its median.
    void expectCleanJoins(const std::vector<float>& audio) {
        std::vector<double> quality;
        for (std::size_t start = window; start + window < audio.size(); start += window / 2) {
            quality.push_back(
                fitTone(audio.data() + start, window, frequency, 16000).toneToResidualDb());
        }
        std::sort(quality.begin(), quality.end());
        const double ordinaryWorst = quality[quality.size() / 10];
        for (const auto join : joins()) {
            const auto at = fitTone(audio.data() + join - window / 2, window, frequency, 16000);
            EXPECT_GT(at.toneToResidualDb(), ordinaryWorst - 10) << "join at " << join;
            EXPECT_NEAR(at.amplitude, 0.5, 0.05) << "join at " << join;
        }
    }

    std::int64_t lengthOf(const fs::path& path) {
        const auto info = media::readAudioFileInfo(path);
        return info ? info->frames : -1;
    }

    TempDir dir;
    TempDir out;
    std::vector<float> signal;  // everything recorded, in order
    CollectingEvents events;
    FaultyPartFiles files;
    std::size_t written = 0;
};

TEST_F(Gapless, PartsOfOneStreamJoinBackIntoItByCopy) {
    record(6, 16000);
    const auto output = out.path() / "reunion.m4a";
    ASSERT_EQ(media::spliceJoin(partFiles(), output).outcome, media::JoinOutcome::done);
    EXPECT_EQ(lengthOf(output), static_cast<std::int64_t>(written));

    // The same samples encoded as one file in one go: the join must decode to exactly that.
    const auto whole = out.path() / "entera.m4a";
    auto created = media::AacFileWriter::create(whole);
    ASSERT_TRUE(created);
    const auto writer = std::move(*created);
    ASSERT_EQ(writer->write(signal.data(), signal.size()), std::nullopt);
    ASSERT_EQ(writer->close(), std::nullopt);
    const auto joined = decode(output);
    EXPECT_EQ(joined, decode(whole));
    expectCleanJoins(joined);
}

TEST_F(Gapless, SeparateRecordingsJoinWithoutAccumulatingPriming) {
    record(2, 16000);
    record(2, 12000);  // a later recording into the same folder: a new stream
    record(1, 8000);
    const auto output = out.path() / "reunion.m4a";
    EXPECT_EQ(newStreams(), (std::vector<std::size_t>{2, 4}));

    std::string diagnostics;
    const auto outcome = merge(dir.path().string(), output.string(), standardExportAttempts(),
                               [&](const std::string& line) { diagnostics += line; });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(diagnostics.empty());  // the copy did not fail: it could not be used
    EXPECT_NEAR(static_cast<double>(lengthOf(output)), static_cast<double>(written), 1024 * 2);
    expectCleanJoins(decode(output));
}

}  // namespace
}  // namespace vexa::meeting
