// What a part's boxes claim is checked against its size before a demuxer builds an index from
// them: the claims a damaged file makes are refused, those of every part a recorder, a kill or
// another program leaves are not.
#include "media/mp4_claims.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/owned_file.h"
#include "media/aac_file_writer.h"
#include "support/damaged_parts.h"
#include "support/media_probe.h"
#include "support/temp_dir.h"

namespace vexa::media {
namespace {

using namespace vexa::testing;

// The span only looks into `bytes`, which therefore has to outlive the check.
Result<Mp4Fragments> fragmentsOf(const std::string& bytes) {
    return checkMp4Claims(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Turns the answer round: no value means the claims were accepted, a value is the error they were
// refused with. In the tables below, `has_value()` thus means damaged.
std::optional<PlatformError> claimsOf(const std::string& bytes) {
    const auto fragments = fragmentsOf(bytes);
    if (fragments) return std::nullopt;
    return fragments.error();
}

// The first box of `type` anywhere, found by its name.
std::size_t boxNamed(const std::string& bytes, const std::string& type) {
    // A box begins with its four-byte size, then its name, so a name found at 40 belongs to a box
    // at 36. The type has to be present: a failed search minus 4 is no offset.
    return bytes.find(type) - 4;
}

// Keeps two sound parts in memory as raw bytes. The tests damage copies of them, which spares
// encoding a new part for each case.
class Mp4Claims : public ::testing::Test {
protected:
    void SetUp() override {
        auto writer = AacFileWriter::create(dir.path() / "regular.m4a").value_or(nullptr);
        const auto tone = sine(440, 0.5, 16000, 3 * 16000);
        writer->write(tone.data(), tone.size());
        writer->close();
        regular = fileBytes(dir.path() / "regular.m4a");
        // Five seconds, long enough for the several fragments that the tests below count on.
        writeOpenPart(dir.path() / "open.m4a", 5 * 16000);
        open = fileBytes(dir.path() / "open.m4a");
    }

    TempDir dir;
    // A finished part: it has no fragments, and its samples are described by tables such as
    // `stco`, `stsz` and `stts`.
    std::string regular;
    // A part still in fragments, each with a `moof` box and its runs of samples in `trun`.
    std::string open;
};

TEST_F(Mp4Claims, ThePartsThatAreWrittenClaimWhatTheyHold) {
    const auto pcm = dir.path() / "pcm.mov";
    // A minute of 16-bit samples, 960000 of them in 1920000 bytes. Here the samples are two bytes
    // each, unlike AAC's packets, and a chunk holds many.
    commandOutput("ffmpeg -v error -y -f lavfi -i 'sine=f=300:r=16000:d=60' -c:a pcm_s16le -f mov " +
                  shellQuoted(pcm));
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"a regular part", regular},
        {"an open part", open},
        {"an open part of digital silence",
         [&] {
             // Silence encodes to very little, so this part claims a great many frames for its
             // size and still has to be accepted.
             writeOpenPart(dir.path() / "silent.m4a", 60 * 16000, 0.0);
             return fileBytes(dir.path() / "silent.m4a");
         }()},
        {"an open part cut inside its last fragment", open.substr(0, open.size() - 700)},
        {"an open part with a fragment written twice",
         [&] {
             writeFileBytes(dir.path() / "twice.m4a", open);
             repeatFirstFragment(dir.path() / "twice.m4a");
             return fileBytes(dir.path() / "twice.m4a");
         }()},
        {"uncompressed audio in chunks", fileBytes(pcm)},
        {"a file that is no MP4 at all", "no es una parte"},
    };
    // Text that is no MP4 passes as well: acceptance means only that no claim was found false, not
    // that there is audio to read.
    for (const auto& c : cases) EXPECT_EQ(claimsOf(c.bytes), std::nullopt) << c.what;
}

// Only the last fragment's audio may lie past the file's end: a kill cut it short.
TEST_F(Mp4Claims, SaysWhereTheAudioOfTheFragmentsBeforeTheLastEnds) {
    const auto fragments = topLevelBoxes(open, "moof");
    // The fragment damaged below is number 1, counted from 0, and it must not be the last one,
    // whose audio is allowed to run past the end.
    ASSERT_GE(fragments.size(), 3u);
    writeFileBytes(dir.path() / "damaged.m4a", open);
    pointFragmentNearTheEnd(dir.path() / "damaged.m4a", 1, 60);
    struct Case {
        const char* what;
        std::string bytes;
        std::uint64_t count;
        // Fragments lie one after another, so the audio before the last one ends where the last
        // `moof` begins. With fragments at 1000, 5000 and 9000, the whole part gives 3 and 9000;
        // cut at 9000, it gives 2 and 5000.
        std::uint64_t endBeforeLast;
    };
    const Case cases[] = {
        {"a regular part", regular, 0, 0},
        {"an open part", open, fragments.size(), fragments.back()},
        {"an open part cut inside its last fragment", open.substr(0, open.size() - 100),
         fragments.size(), fragments.back()},
        {"an open part cut where its last fragment begins", open.substr(0, fragments.back()),
         fragments.size() - 1, fragments[fragments.size() - 2]},
    };
    for (const auto& c : cases) {
        const auto found = fragmentsOf(c.bytes);
        ASSERT_TRUE(found) << c.what;
        EXPECT_EQ(found->count, c.count) << c.what;
        EXPECT_EQ(found->endBeforeLast, c.endBeforeLast) << c.what;
    }
    const auto damaged = fragmentsOf(fileBytes(dir.path() / "damaged.m4a"));
    ASSERT_TRUE(damaged);
    // The check does not refuse this part. The damage shows only in an end that lies past the
    // file's size, which a caller has to compare for itself.
    EXPECT_GT(damaged->endBeforeLast, open.size());
}

TEST_F(Mp4Claims, AClaimTheSizeCannotHoldMarksThePartDamaged) {
    struct Case {
        const char* what;
        // Refers to the fixture's own bytes, so the loop copies them before it damages them.
        const std::string& part;
        std::function<void(std::string&)> damage;
    };
    // Offsets count from the start of the box. Eight bytes of size and name and four of version
    // and flags put the entry count at 12; in `stsz` a common sample size comes first and moves it
    // to 16. The returned function captures by value because it runs after these parameters are
    // gone.
    const auto countAt = [](const char* box, std::size_t field, std::uint32_t value) {
        return [=](std::string& bytes) { putBigEndian32(bytes, boxNamed(bytes, box) + field, value); };
    };
    // The counts are far beyond the file. 0x10000000 chunk offsets of four bytes each would take 1
    // GiB, in a part of three seconds.
    const Case cases[] = {
        {"a fragment run of more samples than bytes", open, countAt("trun", 12, 0x05000000)},
        {"a chunk table longer than its box", regular, countAt("stco", 12, 0x10000000)},
        {"a sample size table longer than its box", regular, countAt("stsz", 16, 0x10000000)},
        {"a time table longer than its box", regular, countAt("stts", 12, 0x00100000)},
        {"an edit list longer than its box", regular, countAt("elst", 12, 0x01000000)},
        {"a sample larger than the file", open, countAt("trun", 20, 0xfffffffe)},
        {"one fragment's index repeated 400,000 times", open,
         [](std::string& bytes) { repeatFirstFragmentIndex(bytes, 400000); }},
        {"200,000 empty fragments", open,
         [](std::string& bytes) {
             // The length 8 is given because the bytes begin with zeros, where a plain C string
             // would end. The size field also says 8: a header with nothing in it.
             std::string empty("\0\0\0\x08" "moof", 8);
             std::string repeated;
             for (int i = 0; i < 200000; ++i) repeated += empty;
             // Goes in before the first real fragment, so the check meets all 200,000 on its way
             // to it.
             bytes.insert(topLevelBox(bytes, "moof"), repeated);
         }},
        {"200,000 empty boxes", regular,
         [](std::string& bytes) {
             // The literal is split before `free` because its `f` is a hexadecimal digit and would
             // be read as part of the escape. Each box is well formed, so it is their number that
             // has to be refused.
             std::string empty("\0\0\0\x08" "free", 8);
             for (int i = 0; i < 200000; ++i) bytes += empty;
         }},
    };
    for (const auto& c : cases) {
        auto bytes = c.part;
        c.damage(bytes);
        const auto damaged = claimsOf(bytes);
        ASSERT_TRUE(damaged) << c.what;
        // The error has to be the one for a damaged part, not just any failure.
        EXPECT_EQ(*damaged, damagedPart()) << c.what;
    }
}

// Found by fuzzing: a demuxer indexes fragments by their tracks' IDs, and for a track without
// one walks a billion entries for each run of samples (over a second in a release build).
TEST_F(Mp4Claims, FragmentsOfATrackWithoutAnIDMarkThePartDamaged) {
    // The new name is as long as the old one, so no size or offset changes and the track header is
    // simply passed over as free space.
    const auto withoutHeader = [](std::string bytes) {
        bytes.replace(bytes.find("tkhd"), 4, "free");
        return bytes;
    };
    const auto withID = [](std::string bytes, std::uint32_t id) {
        // The track's ID follows 8 bytes of size and name, 4 of version and flags, and two times
        // of 4 bytes each, as in a version 0 header: offset 20.
        putBigEndian32(bytes, boxNamed(bytes, "tkhd") + 8 + 4 + 8, id);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
    };
    // The limit is tried from both sides: 0x7fffffff, or 2^31 - 1, is accepted and 0x80000001 is
    // refused. The regular part without a header passes because it has no fragments to index by
    // track.
    const Case cases[] = {
        {"an open part whose track has no header", withoutHeader(open), true},
        {"an open part whose track's ID is past 2^31", withID(open, 0x80000001), true},
        {"an open part whose track's ID is the largest there is", withID(open, 0x7fffffff), false},
        {"a regular part whose track has no header", withoutHeader(regular), false},
        {"the fuzzer's part whose run lies in the tables",
         fileBytes(damagedPartsFixture("trun-track-without-id") / "parte-0001.m4a"), true},
        {"the fuzzer's slow part",
         fileBytes(damagedPartsFixture("trak-without-id-slow") / "parte-0001.m4a"), true},
        {"the fuzzer's part whose only track header is in a movie nested in its track",
         fileBytes(damagedPartsFixture("track-header-in-nested-movie") / "parte-0001.m4a"), true},
    };
    for (const auto& c : cases) {
        const auto claims = claimsOf(c.bytes);
        EXPECT_EQ(claims.has_value(), c.damaged) << c.what;
        if (claims) {
            EXPECT_EQ(*claims, damagedPart()) << c.what;
        }
    }
}

// Found by fuzzing: a demuxer reads the boxes of metadata from its handler on, whatever they
// are; a track's media renamed to metadata had a chunk table of 1.2 GB in 734 bytes.
TEST_F(Mp4Claims, TablesInMetadataAreCheckedAsADemuxerFindsThem) {
    // Again a name of the same length, so the tables inside stay where they were and only the box
    // around them changes its meaning.
    const auto asMetadata = [](std::string bytes) {
        bytes.replace(bytes.find("mdia"), 4, "meta");
        return bytes;
    };
    auto longChunkTable = asMetadata(regular);
    putBigEndian32(longChunkTable, boxNamed(longChunkTable, "stco") + 12, 0x10000000);
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
    };
    // The first case shows that the renaming alone is not refused, so in the second it is the long
    // table that is.
    const Case cases[] = {
        {"a regular part whose media is renamed to metadata", asMetadata(regular), false},
        {"the same with a chunk table longer than its box", longChunkTable, true},
        {"the fuzzer's part", fileBytes(damagedPartsFixture("tables-in-metadata") / "parte-0001.m4a"),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(claimsOf(c.bytes).has_value(), c.damaged) << c.what;
}

// Found by fuzzing: an empty table box was copied from and into no storage.
TEST_F(Mp4Claims, AnEmptyTableBoxMarksThePartDamagedFromBytesAndFromTheFile) {
    for (const char* type : {"sbgp", "stco", "trun"}) {
        // A box of 8 bytes ends right after its name, without the version, flags and count a table
        // begins with.
        const auto bytes = regular + std::string("\0\0\0\x08", 4) + type;
        const auto damaged = claimsOf(bytes);
        ASSERT_TRUE(damaged) << type;
        EXPECT_EQ(*damaged, damagedPart()) << type;
        const auto path = dir.path() / "empty-table.m4a";
        writeFileBytes(path, bytes);
        const auto file = OwnedFile::openRegular(path);
        ASSERT_TRUE(file) << type;
        // The same bytes are checked through a descriptor too, because the check reads a file by
        // another way than memory and both must refuse with the same error.
        const auto fromFile = checkMp4Claims(file->fd());
        ASSERT_FALSE(fromFile) << type;
        EXPECT_EQ(fromFile.error(), damagedPart()) << type;
    }
}

}  // namespace
}  // namespace vexa::media
