// Joins between separate streams: every packet away from a join is copied as it was, only a few
// frames around each join are encoded anew, and the joins neither lengthen the meeting nor drop
// out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>

#include "media/aac_encoder.h"
#include "media/aac_file_writer.h"
#include "media/audio_file_info.h"
#include "media/m4a_fragments.h"
#include "media/m4a_writer.h"
#include "media/media_join.h"
#include "media/splice_join.h"
#include "meeting/merge/merge.h"
#include "meeting/parts/part_names.h"
#include "meeting/recorder/part_files.h"
#include "meeting/recorder/part_writer.h"
#include "support/aac_packets.h"
#include "support/collecting_events.h"
#include "support/decoded_audio.h"
#include "support/media_probe.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;
using namespace vexa::testing;

// Lengths and positions in these tests are frames at this rate, so 16000 of them are one second.
constexpr int rate = 16000;
constexpr double amplitude = 0.5;
// Packets this close to a join may be encoded anew.
constexpr std::size_t nearJoin = 10;

// A steady tone with a slow vibrato, so that no two packets of it encode alike.
std::vector<float> tone(std::int64_t first, std::int64_t count) {
    std::vector<float> out(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Time counts from the absolute frame `first + i`, so tone(0, 1000) followed by tone(1000,
        // 1000) is one unbroken wave. Starting each buffer at zero would put a jump in the signal
        // at each call.
        const double t = double(first + std::int64_t(i)) / rate;
        // The vibrato term moves the pitch by 30 * 0.7 = 21 Hz either side of 440, over a cycle of
        // 1 / 0.7 = 1.43 s.
        out[i] = static_cast<float>(
            amplitude * std::sin(2 * M_PI * 440 * t + 30 * std::sin(2 * M_PI * 0.7 * t)));
    }
    return out;
}

// In frames at 16 kHz, whatever the file's own rate.
std::int64_t lengthOf(const fs::path& path) {
    const auto info = media::readAudioFileInfo(path);
    // Rescales by the file's own rate: 88200 frames at 44.1 kHz become 88200 * 16000 / 44100 =
    // 32000. An unreadable file gives -1.
    return info ? info->frames * rate / info->sampleRate : -1;
}

enum class Kind { oneStream, ownStream, otherFormat, killed };

// One recording into the folder: `parts` parts of about `frames` each.
struct Recording {
    Kind kind;
    // Read only for Kind::oneStream; the other kinds write a single part.
    int parts;
    std::int64_t frames;
};

struct Case {
    const char* name;
    std::vector<Recording> recordings;
};

class NoEvents final : public EventSink {
public:
    void emit(const Event&) override {}
};

class Splice : public ::testing::TestWithParam<Case> {
protected:
    fs::path nextPart() {
        // parts() lists by number, so the last entry holds the highest. The answer changes only
        // once a file exists under the name, so create each part before asking for the next.
        const auto existing = parts(dir.path());
        return dir.path() / partFileName(existing.empty() ? 1 : existing.back().number + 1);
    }

    void record(const Recording& recording) {
        switch (recording.kind) {
            case Kind::oneStream: return recordStream(recording.parts, recording.frames);
            case Kind::ownStream: return recordAlone(recording.frames);
            case Kind::otherFormat: return recordOtherFormat(recording.frames);
            case Kind::killed: return recordKilled(recording.frames);
        }
    }

    void recordStream(int count, std::int64_t frames) {
        NoEvents events;
        AacPartFiles files;
        const auto existing = parts(dir.path());
        PartWriter writer(MeetingFolder(dir.path()), existing.empty() ? 0 : existing.back().number, frames, events,
                          files);
        const auto lastPart = writer.partIndex() + count;
        // Both conditions are needed: the loop ends only once the index has reached lastPart and
        // no part is open, so endStream() is not left with a half-filled part.
        while (writer.partIndex() < lastPart || writer.partOpen()) {
            const auto buffer = tone(written, 1000);
            ASSERT_TRUE(writer.write(buffer.data(), buffer.size()));
            written += 1000;
        }
        writer.endStream();
    }

    // Each call uses a new writer, while `written` keeps the tone running on in time: between two
    // such parts the stream changes but the wave does not.
    void recordAlone(std::int64_t frames) {
        auto created = media::AacFileWriter::create(nextPart());
        ASSERT_TRUE(created) << created.error().description;
        const auto writer = std::move(*created);
        const auto audio = tone(written, frames);
        ASSERT_EQ(writer->write(audio.data(), audio.size()), std::nullopt);
        ASSERT_EQ(writer->close(), std::nullopt);
        written += frames;
    }

    // 44.1 kHz stereo AAC at another bit rate: not a part the recorder would write.
    void recordOtherFormat(std::int64_t frames) {
        // 32000 frames become 2 seconds, which ffmpeg renders as 88200 frames at 44.1 kHz. This
        // tone starts at phase zero and has no vibrato, so it does not carry on the wave of the
        // part before it.
        const auto seconds = std::to_string(double(frames) / rate);
        const auto command = "ffmpeg -v error -nostdin -f lavfi -i 'aevalsrc=" +
                             std::to_string(amplitude) + "*sin(2*PI*440*t):s=44100:d=" + seconds +
                             "' -ac 2 -c:a aac -b:a 96k -f ipod " + shellQuoted(nextPart());
        ASSERT_EQ(std::system(command.c_str()), 0);
        written += frames;
    }

    // A recording killed while it wrote its part: the part is left in fragments.
    void recordKilled(std::int64_t frames) {
        // The path and the packets are prepared before the fork, which leaves the child only the
        // writing.
        const auto path = nextPart();
        auto made = media::makeAacEncoder();
        ASSERT_TRUE(made);
        const auto encoder = std::move(*made);
        std::vector<media::AacPacket> packets;
        const auto audio = tone(written, frames);
        encoder->encode(audio.data(), audio.size(), packets);
        const pid_t child = ::fork();
        // The child must not come out of this branch, or a second process would run the rest of
        // the test. SIGKILL cannot be caught and runs no destructors, so the writer is not closed
        // in an orderly way.
        if (child == 0) {
            auto writer =
                media::createCrashSafeM4a(path, encoder->decoderConfig()).value_or(nullptr);
            for (const auto& packet : packets) writer->write(packet);
            ::raise(SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        // Without this check the case could pass on an ordinary finished part and prove nothing
        // about fragments.
        ASSERT_TRUE(media::holdsFragments(path));
        written += frames;
    }

    std::vector<fs::path> partFiles() const {
        std::vector<fs::path> out;
        for (const auto& part : parts(dir.path())) out.push_back(part.url);
        return out;
    }

    TempDir dir;
    TempDir out;
    // Frames recorded so far by all the helpers together, and so the time at which the next tone
    // starts.
    std::int64_t written = 0;
};

TEST_P(Splice, CopiesAllButTheJoinsAndNeitherLengthensNorDropsOut) {
    for (const auto& recording : GetParam().recordings) {
        record(recording);
        // An ASSERT inside a helper leaves only that helper, so a failed recording has to end the
        // test here, before merge() runs on an incomplete folder.
        if (HasFatalFailure()) return;
    }
    const auto output = out.path() / "reunion.m4a";
    std::string diagnostics;
    const auto outcome = merge(dir.path().string(), output.string(), standardExportAttempts(),
                               [&](const std::string& line) { diagnostics += line; });
    ASSERT_EQ(outcome.status, 0) << eventLine(outcome.event);
    EXPECT_EQ(diagnostics, "");

    // The start of each part in the merged audio, the first included: parts of 48300, 39777 and
    // 64001 frames give 0, 48300 and 88077. The beginning of the file is therefore checked for
    // dropouts too.
    std::vector<std::int64_t> joins;
    std::int64_t total = 0;
    for (const auto& part : partFiles()) {
        joins.push_back(total);
        total += lengthOf(part);
    }
    // One AAC frame is allowed for the whole file, not for each join. In the case with twelve
    // parts, 100 frames lost at each of the eleven joins would add up to 1100, more than the 1024
    // of a frame.
    EXPECT_NEAR(double(lengthOf(output)), double(total), media::AacSettings::frameSize);

    const auto audio = vexa::testing::decodeAudioFile(output).value_or(std::vector<float>{});
    // The RMS level of a sine of amplitude 0.5 is 0.354, so the floor used below is 0.4 * 0.354 =
    // 0.141.
    const double steady = amplitude / std::sqrt(2.0);
    // At 440 Hz a period is about 36 frames, so a window holds some 1.76 periods and the level of
    // a steady tone hardly depends on where the window falls.
    constexpr std::int64_t window = 64, reach = 2400;  // 4 ms windows within 150 ms of a join
    for (const auto join : joins) {
        // The window slides one frame at a time and is kept inside the audio: for the join at 0 it
        // starts at 64, not at -2400.
        for (auto start = std::max<std::int64_t>(join - reach, window);
             start < std::min<std::int64_t>(join + reach, std::ssize(audio) - window); ++start) {
            double energy = 0;
            for (std::int64_t i = start; i < start + window; ++i) energy += audio[i] * audio[i];
            ASSERT_GE(std::sqrt(energy / window), 0.4 * steady) << "at " << start << ", join " << join;
        }
    }

    // Away from the joins, the parts' own packets, in order: none of them encoded anew.
    const auto joined = packetsOf(output);
    // `previous` is the index just past the last run found; a later part whose run starts before
    // it is out of order or overlaps.
    std::size_t previous = 0, copiedParts = 0;
    for (const auto& part : partFiles()) {
        const auto own = packetsOf(part);
        // Parts of another format, or too short to be worth copying, are encoded anew whole.
        if (probeAudioStream(part)["sample_rate"] != "16000" || own.size() <= 4 * nearJoin) continue;
        // With 1024 frames a packet, a 3 s part has about 47 packets, of which some 27 are looked
        // up. A part of exactly 2 s has about 32, not above 40, and was skipped.
        const Packets inner(own.begin() + nearJoin, own.end() - nearJoin);
        // The search relies on the tone's vibrato: if packets were alike, a run could be found
        // where it was not copied to.
        const auto at = findRun(joined, inner);
        ASSERT_NE(at, std::string::npos) << part << " was not copied";
        EXPECT_GE(at, previous) << part;
        previous = at + inner.size();
        ++copiedParts;
    }
    // Each case holds at least two 16 kHz parts of 3 s or more, so the test cannot pass by
    // skipping the parts it should compare.
    EXPECT_GE(copiedParts, 2u);
}

constexpr std::int64_t second = rate;

// The uneven lengths end parts at different points of a 1024-frame packet: 48300, 39777 and 64001
// frames leave remainders of 172, 865 and 513.
INSTANTIATE_TEST_SUITE_P(
    Joins, Splice,
    ::testing::Values(
        Case{"SeparateRecordings",
             {{Kind::ownStream, 1, 3 * second + 300},
              {Kind::ownStream, 1, 2 * second + 7777},
              {Kind::ownStream, 1, 4 * second + 1}}},
        Case{"OneStreamThenANewStreamThenAnotherFormat",
             {{Kind::oneStream, 2, 3 * second},
              {Kind::ownStream, 1, 3 * second + 555},
              {Kind::otherFormat, 1, 2 * second},
              {Kind::ownStream, 1, 2 * second + 123}}},
        Case{"AKilledRecordingThenAnother",
             {{Kind::killed, 1, 5 * second + 400}, {Kind::oneStream, 2, 3 * second}}},
        Case{"AShortPartBetweenTwo",
             {{Kind::ownStream, 1, 3 * second},
              {Kind::ownStream, 1, second / 4},
              {Kind::ownStream, 1, 3 * second + 99}}},
        // Stretches longer than what a join holds back, encoded while they are read.
        Case{"ALongPartInAnotherFormatThenManyShortOnes",
             {{Kind::ownStream, 1, 3 * second},
              {Kind::otherFormat, 1, 6 * second + 7},
              {Kind::ownStream, 1, 2 * second + 5},
              {Kind::ownStream, 1, second / 2}, {Kind::ownStream, 1, second / 2 + 1},
              {Kind::ownStream, 1, second / 2 + 2}, {Kind::ownStream, 1, second / 2 + 3},
              {Kind::ownStream, 1, second / 2 + 4}, {Kind::ownStream, 1, second / 2 + 5},
              {Kind::ownStream, 1, second / 2 + 6}, {Kind::ownStream, 1, second / 2 + 7},
              {Kind::ownStream, 1, 3 * second + 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parts' packets end to end, each later part without its first packet: the previous part's
// last, which it repeats as its hidden pre-roll.
Packets copiedEndToEnd(const std::vector<fs::path>& parts) {
    Packets out;
    for (const auto& part : parts) {
        auto own = packetsOf(part);
        if (!out.empty() && !own.empty()) {
            // The repeat is checked before it is dropped, since erasing a packet that differs
            // would hide a gap in the stream. EXPECT is used because ASSERT cannot return from a
            // function with a result.
            EXPECT_EQ(own.front(), out.back()) << part << " does not continue the stream";
            own.erase(own.begin());
        }
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

// This test shares the fixture but has no parameter, so it must not call GetParam(); it calls
// recordStream() directly.
TEST_F(Splice, PartsOfOneStreamComeOutExactlyAsTheCopyGaveThem) {
    recordStream(5, 2 * second);
    const auto spliced = out.path() / "empalme.m4a";
    ASSERT_EQ(media::spliceJoin(partFiles(), spliced).outcome, media::JoinOutcome::done);
    // The length must match to the frame here, with no tolerance, because no separate streams
    // meet.
    EXPECT_EQ(lengthOf(spliced), written);
    const auto packets = packetsOf(spliced);
    // Five parts of 32000 frames are 160000 frames, or about 156 packets. The bound keeps two
    // empty or truncated lists from comparing equal below.
    EXPECT_GT(packets.size(), 150u);
    EXPECT_EQ(packets, copiedEndToEnd(partFiles()));
}

}  // namespace
}  // namespace vexa::meeting
