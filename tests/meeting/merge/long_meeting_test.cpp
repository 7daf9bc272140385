// A meeting of a thousand parts: many recordings into one folder, each cut into parts as the
// recorder cuts them, some too short to copy. Every part must be in the merged file, in order,
// and the file exactly as long as the parts.
#include <gtest/gtest.h>

#include <numeric>

#include "media/aac_encoder.h"
#include "media/m4a_writer.h"
#include "meeting/merge/merge.h"
#include "meeting/parts/part_names.h"
#include "support/aac_packets.h"
#include "support/decoded_audio.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;
using namespace vexa::testing;

constexpr int rate = 16000;
constexpr std::int64_t frame = media::AacSettings::frameSize;
constexpr int recordings = 40;
constexpr int partsPerRecording = 25;
// Packets this close to a join may be encoded anew.
constexpr std::size_t nearJoin = 10;
// Audio this close to a join may be resampled, by up to a few percent, to bring the next part
// onto the frame grid: it is left out when a recording's tone is measured.
constexpr std::int64_t joinReach = 8 * frame;

// Neighbouring recordings never share a tone, so a part out of place shows.
double toneOf(int recording) { return 300 + 70 * (recording % 7); }

// Every fourth recording is cut into parts too short to copy, which are encoded anew whole; the
// others start with a part worth copying and go on with parts of one to three packets.
std::vector<int> packetsPerPart(int recording) {
    std::vector<int> sizes(partsPerRecording);
    for (int part = 0; part < partsPerRecording; ++part) {
        sizes[part] = recording % 4 == 3 ? 2 : part == 0 ? 16 : 1 + part % 3;
    }
    return sizes;
}

constexpr std::int64_t window = 512;

// Which recording's tone `window` samples hold most of.
double strongestTone(const float* samples) {
    double strongest = 0, amplitude = 0;
    for (int recording = 0; recording < 7; ++recording) {
        const auto fit = fitTone(samples, window, toneOf(recording), rate);
        if (fit.amplitude > amplitude) {
            amplitude = fit.amplitude;
            strongest = toneOf(recording);
        }
    }
    return amplitude > 0.3 ? strongest : 0;
}

struct Recorded {
    std::int64_t frames = 0;    // the recording's audio
    Packets packets;            // its stream, priming left out
};

class LongMeeting : public ::testing::Test {
protected:
    // One recording: a tone encoded as one stream and cut at packet boundaries, every part after
    // the first starting with the previous part's last packet as its hidden pre-roll, as the
    // recorder writes parts. The last part ends 300 samples into its last packet.
    Recorded record(int recording) {
        const auto sizes = packetsPerPart(recording);
        const std::int64_t frames = std::accumulate(sizes.begin(), sizes.end(), 0) * frame - 300;
        auto made = media::makeAacEncoder();
        EXPECT_TRUE(made) << made.error().description;
        if (!made) return {};
        const auto encoder = std::move(*made);
        std::vector<media::AacPacket> stream;
        const auto audio = sine(toneOf(recording), 0.5, rate, static_cast<std::size_t>(frames));
        encoder->encode(audio.data(), audio.size(), stream);
        encoder->flush(stream);

        std::size_t next = 1;  // stream[0] is the priming
        for (std::size_t part = 0; part < sizes.size(); ++part) {
            auto created =
                media::createM4a(dir.path() / partFileName(++partNumber), encoder->decoderConfig());
            EXPECT_TRUE(created) << created.error().description;
            if (!created) return {};
            const auto file = std::move(*created);
            const std::int64_t start = stream[next].pts;
            const bool last = part + 1 == sizes.size();
            const std::size_t end = last ? stream.size() : next + std::size_t(sizes[part]);
            for (std::size_t i = next - 1; i < end; ++i) {
                auto packet = stream[i];
                packet.pts -= start;
                EXPECT_EQ(file->write(packet), std::nullopt);
            }
            EXPECT_EQ(file->finish(), std::nullopt);
            next = end;
        }
        Recorded out{frames, {}};
        for (std::size_t i = 1; i < stream.size(); ++i) {
            out.packets.emplace_back(stream[i].data.begin(), stream[i].data.end());
        }
        return out;
    }

    TempDir dir;
    TempDir out;
    int partNumber = 0;
};

TEST_F(LongMeeting, AThousandPartsOfManyRecordingsAllArriveInOrderAtTheirExactLength) {
    std::vector<Recorded> recorded;
    for (int recording = 0; recording < recordings; ++recording) {
        recorded.push_back(record(recording));
        if (HasFailure()) return;
    }
    ASSERT_EQ(parts(dir.path()).size(), std::size_t(recordings * partsPerRecording));

    const auto output = out.path() / "reunion.m4a";
    std::string diagnostics;
    const auto outcome = merge(dir.path().string(), output.string(), standardExportAttempts(),
                               [&](const std::string& line) { diagnostics += line; });
    ASSERT_EQ(outcome.status, 0) << eventLine(outcome.event);
    EXPECT_EQ(diagnostics, "");
    EXPECT_EQ(outcome.event.at(2).value, "1000");

    const auto audio = vexa::testing::decodeAudioFile(output).value_or(std::vector<float>{});
    std::int64_t total = 0;
    for (const auto& recording : recorded) total += recording.frames;
    EXPECT_NEAR(double(std::ssize(audio)), double(total), frame / 2);

    // Each recording's tone, and no other, all along where the parts' lengths put it.
    std::int64_t start = 0;
    for (int recording = 0; recording < recordings; ++recording) {
        const std::int64_t end = start + recorded[recording].frames;
        ASSERT_LE(end, std::ssize(audio));
        for (auto at = start + joinReach; at + window <= end - joinReach; at += 4 * window) {
            EXPECT_EQ(strongestTone(audio.data() + at), toneOf(recording))
                << "recording " << recording << " at " << at;
        }
        start = end;
    }

    // The streams worth copying are copied, away from their joins, each one unbroken and after
    // the one before (recordings of one tone are alike, so each is looked for after the last).
    const auto joined = packetsOf(output);
    std::size_t previous = 0;
    for (int recording = 0; recording < recordings; ++recording) {
        if (recording % 4 == 3) continue;
        const auto& own = recorded[recording].packets;
        const Packets inner(own.begin() + nearJoin, own.end() - nearJoin);
        const auto at = findRun(joined, inner, previous);
        ASSERT_NE(at, std::string::npos) << "recording " << recording << " was not copied";
        previous = at + inner.size();
    }
}

}  // namespace
}  // namespace vexa::meeting
