#include "meeting/recorder/part_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "media/aac_encoder.h"
#include "media/audio_file_info.h"
#include "media/m4a_fragments.h"
#include "meeting/host/codes.h"
#include "meeting/parts/part_names.h"
#include "support/collecting_events.h"
#include "support/faulty_part_files.h"
#include "support/file_size_limit.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace vexa::testing;

const PlatformError diskFull{"No space left on device", 28};
const PlatformError noFolder{"No such file or directory", 2};
const auto folderMadeAnew = noteLine(
    codes::folderMadeAgain, "La carpeta ya no estaba: la creó de nuevo y sigue grabando en ella");

// A meeting folder at `path`, made and held as the record command does.
MeetingFolder heldFolder(const std::filesystem::path& path,
                         const std::filesystem::path& rescue = {}) {
    std::filesystem::create_directories(path);
    MeetingFolder folder(path, rescue);
    EXPECT_TRUE(folder.hold());
    return folder;
}
// Parts that end only when the test closes them.
constexpr auto unlimited = std::numeric_limits<std::int64_t>::max();

class PartWriterTest : public ::testing::Test {
protected:
    std::int64_t lengthOf(std::int64_t part) { return lengthOf(dir.path(), part); }
    static std::int64_t lengthOf(const std::filesystem::path& folder, std::int64_t part) {
        const auto info = media::readAudioFileInfo(folder / partFileName(part));
        EXPECT_TRUE(info) << part << ": " << info.error().description;
        return info ? info->frames : -1;
    }
    // One buffer of a continuous 440 Hz tone, the size a 48 kHz tap gives at 16 kHz.
    std::vector<float> nextBuffer(std::size_t frames = 1365) {
        auto buffer = sine(440, 0.5, 16000, frames, written);
        written += frames;
        return buffer;
    }
    bool write(PartWriter& writer, const std::vector<float>& buffer) {
        return writer.write(buffer.data(), buffer.size());
    }

    TempDir dir;
    CollectingEvents events;
    FaultyPartFiles files;
    // Frames generated, including those of buffers that the writer refused; it equals the recorded
    // frames only in tests without failures.
    std::size_t written = 0;
};

TEST_F(PartWriterTest, CutsOneStreamIntoPartsWhoseLengthsAddUpExactly) {
    std::vector<std::int64_t> counted;
    {
        PartWriter writer(MeetingFolder(dir.path()), 0, unlimited, events, files);
        for (int part = 0; part < 4; ++part) {
            for (int i = 0; i < 7; ++i) ASSERT_TRUE(write(writer, nextBuffer(1365 + i % 2)));
            counted.push_back(writer.framesInPart());
            writer.closePart();
        }
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
        counted.push_back(writer.framesInPart());
        writer.markResumed();
        writer.closePart();
        writer.endStream();
        EXPECT_EQ(writer.recordedFrames(), static_cast<std::int64_t>(written));
        EXPECT_EQ(writer.partsWritten(), 5);
    }
    std::int64_t total = 0;
    for (std::int64_t part = 1; part <= 5; ++part) {
        const auto length = lengthOf(part);
        EXPECT_LT(std::abs(length - counted[part - 1]), 1024) << "part " << part;
        total += length;
        // A later part plays on its own from its first sample: its pre-roll stays hidden and
        // primes the decoder, so the tone is there at full strength at once.
        const auto decoded = decodeWithFfmpeg(dir.path() / partFileName(part));
        ASSERT_GE(decoded.size(), 1600u);
        if (part > 1) {
            const auto start = fitTone(decoded.data(), 800, 440, 16000);
            EXPECT_NEAR(start.amplitude, 0.5, 0.05) << part;
            EXPECT_GT(start.toneToResidualDb(), 20) << part;
        }
    }
    EXPECT_EQ(total, static_cast<std::int64_t>(written));
    EXPECT_TRUE(events.saying().empty());
}

// A part closes after the buffer that brings it to its length, which it keeps whole: the next
// part starts with the next buffer.
TEST_F(PartWriterTest, ClosesAPartAfterTheBufferThatFillsItWithoutSplittingIt) {
    struct Step {
        std::size_t frames;
        std::int64_t part;  // the number of the part last opened
        std::int64_t framesInPart;
        bool open;
    };
    struct Case {
        std::string name;
        std::int64_t partFrames;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"exactly full", 4000, {{3000, 1, 3000, true}, {1000, 1, 0, false}, {500, 2, 500, true}}},
        {"over full by a buffer",
         4000,
         {{3000, 1, 3000, true}, {1365, 1, 0, false}, {1365, 2, 1365, true}}},
        {"short of full", 4000, {{3999, 1, 3999, true}}},
        {"a buffer longer than a part", 1000, {{1365, 1, 0, false}, {1365, 2, 0, false}}},
        {"a part length of 0", 0, {{1, 1, 0, false}, {1, 2, 0, false}}},
    };
    for (const auto& c : cases) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::filesystem::remove_all(entry);
        }
        PartWriter writer(MeetingFolder(dir.path()), 0, c.partFrames, events, files);
        std::int64_t total = 0;
        for (const auto& step : c.steps) {
            ASSERT_TRUE(write(writer, nextBuffer(step.frames))) << c.name;
            total += static_cast<std::int64_t>(step.frames);
            EXPECT_EQ(writer.partIndex(), step.part) << c.name << " after " << total;
            EXPECT_EQ(writer.framesInPart(), step.framesInPart) << c.name << " after " << total;
            EXPECT_EQ(writer.partOpen(), step.open) << c.name << " after " << total;
        }
        writer.endStream();
        EXPECT_EQ(writer.recordedFrames(), total) << c.name;
    }
    EXPECT_TRUE(events.saying().empty());
}

// A host may take "the next part exists" for "this part is done".
TEST_F(PartWriterTest, APartIsFinishedBeforeTheNextOneAppears) {
    PartWriter writer(MeetingFolder(dir.path()), 0, unlimited, events, files);
    for (int part = 1; part <= 3; ++part) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(write(writer, nextBuffer()));
            for (int earlier = 1; earlier < part; ++earlier) {
                const auto path = dir.path() / partFileName(earlier);
                ASSERT_TRUE(std::filesystem::exists(path)) << earlier;
                if (std::filesystem::exists(dir.path() / partFileName(earlier + 1))) {
                    ASSERT_FALSE(media::holdsFragments(path)) << earlier << " at " << i;
                }
            }
        }
        // Each part reached the disk while it was open, not only at its end.
        EXPECT_TRUE(std::filesystem::exists(dir.path() / partFileName(part)));
        writer.closePart();
    }
    writer.endStream();
}

TEST_F(PartWriterTest, NumbersPartsAfterTheLastExistingOne) {
    PartWriter writer(MeetingFolder(dir.path()), 7, unlimited, events, files);
    ASSERT_TRUE(write(writer, nextBuffer()));
    EXPECT_EQ(writer.partIndex(), 8);
    writer.closePart();
    ASSERT_TRUE(write(writer, nextBuffer()));
    EXPECT_EQ(writer.partIndex(), 9);
    writer.endStream();
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "parte-0008.m4a"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "parte-0009.m4a"));
}

TEST_F(PartWriterTest, RetriesAPartThatCannotBeCreatedUnderTheSameNumber) {
    files.createFailures = {noFolder, noFolder};
    PartWriter writer(MeetingFolder(dir.path()), 0, unlimited, events, files);
    EXPECT_FALSE(write(writer, nextBuffer()));
    EXPECT_FALSE(write(writer, nextBuffer()));
    EXPECT_EQ(writer.partIndex(), 0);
    EXPECT_EQ(writer.partsWritten(), 0);
    EXPECT_TRUE(write(writer, nextBuffer()));
    EXPECT_EQ(writer.partIndex(), 1);
    EXPECT_EQ(writer.recordedFrames(), 1365);
    writer.closePart();
    writer.endStream();
    EXPECT_EQ(writer.partsWritten(), 1);
    EXPECT_EQ(writer.recordedFrames(), 1365);

    // After a success the same failure is news again; a different one always is.
    files.createFailures = {noFolder, diskFull, diskFull};
    EXPECT_FALSE(write(writer, nextBuffer()));
    EXPECT_FALSE(write(writer, nextBuffer()));
    EXPECT_FALSE(write(writer, nextBuffer()));
    EXPECT_EQ(
        events.saying(),
        (std::vector<std::string>{
            noteLine(codes::notSaved, "No pudo guardar audio: No such file or directory, código 2"),
            noteLine(codes::notSaved, "No pudo guardar audio: No such file or directory, código 2"),
            noteLine(codes::notSaved,
                     "No pudo guardar audio: No space left on device, código 28")}));
    EXPECT_EQ(writer.lastWriteError(), "No space left on device, código 28");
}

// A folder that refuses for good (read-only here) sends the parts to the rescue folder, once and
// with one note; a full disk, which waiting mends, does not.
TEST_F(PartWriterTest, AFolderThatRefusesForGoodGoesOnInTheRescueFolder) {
    const auto rescue = dir.path() / "rescate" / "reunion-20260101-010203";
    PartWriter writer(MeetingFolder(dir.path() / "reunion", rescue), 0, unlimited, events, files);
    std::filesystem::create_directories(dir.path() / "reunion");
    files.createFailures = {diskFull};
    EXPECT_FALSE(write(writer, nextBuffer()));
    EXPECT_TRUE(writer.rescueFolder().empty());
    const PlatformError readOnly{"Read-only file system", EROFS, ErrorSource::system};
    files.createFailures = {readOnly};
    EXPECT_FALSE(write(writer, nextBuffer()));  // that buffer went with the refusal
    EXPECT_EQ(writer.rescueFolder(), rescue);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(write(writer, nextBuffer()));
    writer.closePart();
    writer.endStream();
    EXPECT_EQ(
        events.saying(),
        (std::vector<std::string>{
            noteLine(codes::notSaved, "No pudo guardar audio: No space left on device, código 28"),
            noteLine(codes::rescued, "La carpeta no deja guardar audio (" +
                                         (dir.path() / "reunion").string() +
                                         ": el sistema de archivos es de solo lectura, "
                                         "código 30): guarda las partes en " +
                                         rescue.string())}));
    EXPECT_TRUE(std::filesystem::exists(rescue / "parte-0001.m4a"));
    EXPECT_EQ(writer.files(), std::vector<std::string>{(rescue / "parte-0001.m4a").string()});
    EXPECT_EQ(events.parts().size(), 1u);
}

// A folder that starts refusing as a part ends (its last fragments are refused while it is
// finished) loses nothing: what the folder did not take goes on in the rescue folder, and the
// refusals of files left behind there are not news.
TEST_F(PartWriterTest, WhatAFolderRefusesAsAPartEndsGoesOnInTheRescueFolder) {
    struct Case {
        const char* name;
        bool atTheStop;          // else at a part change
        int packetsPerFragment;  // 1: the refusal is seen before the part is finished
    };
    const PlatformError readOnly{"Read-only file system", EROFS, ErrorSource::system};
    for (const auto& c : {Case{"at the stop", true, 12}, Case{"at the stop, seen first", true, 1},
                          Case{"at a part change", false, 12},
                          Case{"at a part change, seen first", false, 1}}) {
        SCOPED_TRACE(c.name);
        TempDir here;
        CollectingEvents heard;
        FaultyPartFiles refusing;
        written = 0;
        const auto folder = here.path() / "reunion";
        const auto rescue = here.path() / "rescate" / "reunion-20260101-010203";
        refusing.refusingFolder = folder;
        refusing.packetsPerFragment = c.packetsPerFragment;
        std::vector<std::string> files;
        {
            PartWriter writer(heldFolder(folder, rescue), 0, 20 * 1365, heard, refusing);
            for (int i = 0; i < 19; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
            if (c.atTheStop) {
                writer.closePart();  // as the stop does, before the stream ends
                refusing.refusal = readOnly;
            } else {
                ASSERT_TRUE(write(writer, nextBuffer()));  // fills the part: it closes
                refusing.refusal = readOnly;
                for (int i = 0; i < 5; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
                writer.closePart();
            }
            writer.endStream();
            EXPECT_EQ(writer.rescueFolder(), rescue);
            EXPECT_EQ(writer.recordedFrames(), static_cast<std::int64_t>(written));
            files = writer.files();
        }
        EXPECT_EQ(files.size(), 2u);
        if (files.size() != 2) continue;
        EXPECT_EQ(std::filesystem::path(files[0]).parent_path(), folder);
        EXPECT_EQ(std::filesystem::path(files[1]).parent_path(), rescue);
        std::int64_t total = 0;
        for (const auto& file : files) {
            const auto info = media::readAudioFileInfo(file);
            if (!info) continue;
            total += info->frames;
        }
        EXPECT_EQ(total, static_cast<std::int64_t>(written));
        ASSERT_EQ(heard.saying().size(), 1u);
        EXPECT_NE(heard.saying()[0].find(codes::rescued), std::string::npos) << heard.saying()[0];
        EXPECT_EQ(heard.parts().size(), 2u);
    }
}

TEST_F(PartWriterTest, AFailedWriteLosesTheBufferButKeepsThePartOpen) {
    PartWriter writer(MeetingFolder(dir.path()), 0, unlimited, events, files);
    ASSERT_TRUE(write(writer, nextBuffer(4096)));
    files.writeFailures = {diskFull};
    EXPECT_FALSE(write(writer, nextBuffer(4096)));
    EXPECT_EQ(writer.framesInPart(), 4096);
    EXPECT_TRUE(writer.partOpen());
    EXPECT_TRUE(write(writer, nextBuffer(4096)));
    EXPECT_EQ(writer.partIndex(), 1);
    EXPECT_EQ(writer.framesInPart(), 8192);
    EXPECT_EQ(events.saying(),
              (std::vector<std::string>{noteLine(
                  codes::notSaved, "No pudo guardar audio: No space left on device, código 28")}));
}

TEST_F(PartWriterTest, ADiskThatRefusesIsReportedOnceWhileItLastsAndWhatItKeptOutIsNotCounted) {
    std::int64_t counted = 0;
    {
        PartWriter writer(MeetingFolder(dir.path()), 0, unlimited, events, files);
        FileSizeLimit limit(6000);  // the first fragments fit, then the disk is full
        for (int i = 0; i < 60; ++i) {  // about five seconds
            ASSERT_TRUE(write(writer, nextBuffer()));
        }
        ASSERT_EQ(events.saying().size(), 1u);
        EXPECT_EQ(events.saying()[0],
                  noteLine(codes::notSaved,
                           "No pudo guardar audio: el archivo es demasiado grande, código 27"));
        EXPECT_EQ(writer.lastWriteError(), "el archivo es demasiado grande, código 27");
        counted = writer.recordedFrames();
        writer.closePart();
        writer.endStream();
        EXPECT_EQ(writer.partsWritten(), 1);
        EXPECT_LT(writer.recordedFrames(), counted);
        counted = writer.recordedFrames();
    }
    // What was reported recorded is what the part file holds, to the AAC frame.
    const auto decoded = static_cast<std::int64_t>(decodeWithFfmpeg(dir.path() / "parte-0001.m4a").size());
    const auto priming =
        media::holdsFragments(dir.path() / "parte-0001.m4a") ? media::AacSettings::priming : 0;
    EXPECT_GE(decoded - priming, counted);
    EXPECT_LT(decoded - priming, counted + media::AacSettings::frameSize);
}

TEST_F(PartWriterTest, SaysOnceThatItGoesOnInAnotherPartAfterAnEngineStop) {
    PartWriter writer(MeetingFolder(dir.path()), 0, unlimited, events, files);
    writer.markResumed();  // a stop before any part: nothing to announce
    ASSERT_TRUE(write(writer, nextBuffer()));
    EXPECT_TRUE(events.saying().empty());

    writer.markResumed();
    writer.closePart();
    writer.endStream();
    writer.markResumed();  // a second stop before the next part: still one note
    writer.closePart();
    writer.endStream();
    ASSERT_TRUE(write(writer, nextBuffer()));
    ASSERT_TRUE(write(writer, nextBuffer()));
    writer.closePart();  // a rotation is no stop
    ASSERT_TRUE(write(writer, nextBuffer()));
    EXPECT_EQ(events.saying(),
              (std::vector<std::string>{noteLine(codes::newPart, "Sigue grabando en otra parte")}));
    EXPECT_EQ(writer.partIndex(), 3);
}

// A folder removed under the recording, or moved away as a file manager's bin does: the part
// that was open goes with it, and what the recording took after the folder went is all in the
// next part, in a folder made anew, numbered after the lost one, with no gap in the sound. The
// folder goes at moments that leave a fragment's worth unseen at the file's name, or none.
TEST_F(PartWriterTest, AFolderThatGoesMidPartIsMadeAnewAndWhatCameAfterIsKept) {
    const struct {
        const char* name;
        bool movedAway;
        int buffersBefore;
    } cases[] = {{"removed", false, 36}, {"removed", false, 38}, {"removed", false, 42},
                 {"moved away", true, 38}, {"moved away", true, 41}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " after " << c.buffersBefore);
        written = 0;
        TempDir root;
        const auto path = root.path() / "reunion";
        CollectingEvents noted;
        PartWriter writer(heldFolder(path), 0, unlimited, noted, files);
        for (int i = 0; i < c.buffersBefore; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
        if (c.movedAway) {
            std::filesystem::rename(path, root.path() / "papelera");
        } else {
            std::filesystem::remove_all(path);
        }
        const auto after = written;
        for (int i = 0; i < 24; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
        const auto taken = static_cast<std::int64_t>(written - after);
        writer.endStream();

        EXPECT_EQ(noted.saying(), std::vector<std::string>{folderMadeAnew});
        const auto left = parts(path);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].number, 2);
        EXPECT_FALSE(media::holdsFragments(left[0].url));
        const auto info = media::readAudioFileInfo(left[0].url);
        ASSERT_TRUE(info);
        // At most a fragment's worth from before the folder went comes along.
        EXPECT_GE(info->frames, taken);
        EXPECT_LE(info->frames, taken + 14 * media::AacSettings::frameSize);
        EXPECT_EQ(writer.recordedFrames(), info->frames);
        EXPECT_EQ(writer.partsWritten(), 2);
        const auto decoded = decodeWithFfmpeg(left[0].url);
        const auto length = std::min(decoded.size(), static_cast<std::size_t>(info->frames));
        for (std::size_t at = 0; at + 400 <= length; at += 400) {
            const auto fit = fitTone(decoded.data() + at, 400, 440, 16000);
            ASSERT_NEAR(fit.amplitude, 0.5, 0.05) << "at " << at;
            ASSERT_GT(fit.toneToResidualDb(), 20) << "at " << at;
        }
    }
}

TEST_F(PartWriterTest, AFolderThatWentBetweenPartsIsMadeAnewBeforeTheNextOne) {
    const auto path = dir.path() / "a" / "b" / "reunion";
    PartWriter writer(heldFolder(path), 0, unlimited, events, files);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
    writer.closePart();
    std::filesystem::remove_all(dir.path() / "a");
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
    writer.endStream();
    EXPECT_EQ(events.saying(), std::vector<std::string>{folderMadeAnew});
    const auto left = parts(path);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].number, 2);
    EXPECT_EQ(writer.recordedFrames(), lengthOf(path, 2));
    EXPECT_GT(lengthOf(path, 2), 12 * 1365 - media::AacSettings::frameSize);
}

// The folder's parent became a file: the folder cannot be made, which is said once while it
// lasts and tried again with every buffer, until it can be made.
TEST_F(PartWriterTest, AFolderThatCannotBeMadeAgainIsAWriteFailureReportedOnceAndRetried) {
    const auto path = dir.path() / "padre" / "reunion";
    PartWriter writer(heldFolder(path), 0, unlimited, events, files);
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
    writer.closePart();
    std::filesystem::remove_all(dir.path() / "padre");
    std::ofstream(dir.path() / "padre") << "no es una carpeta";
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(write(writer, nextBuffer()));
    EXPECT_EQ(events.saying(),
              std::vector<std::string>{noteLine(
                  codes::notSaved, "No pudo guardar audio: no es una carpeta, código 20")});

    std::filesystem::remove(dir.path() / "padre");
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(write(writer, nextBuffer()));
    writer.endStream();
    EXPECT_EQ(events.saying().back(), folderMadeAnew);
    EXPECT_EQ(parts(path).size(), 1u);
    EXPECT_EQ(writer.recordedFrames(), lengthOf(path, 2));
}

}  // namespace
}  // namespace vexa::meeting
