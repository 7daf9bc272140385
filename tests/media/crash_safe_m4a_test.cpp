// Parts written to survive a kill: what is on disk at any moment decodes, a failing disk is seen
// at once and costs no stray file, and a finished part is the regular .m4a a player expects.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "media/aac_encoder.h"
#include "media/audio_file_info.h"
#include "media/m4a_fragments.h"
#include "media/m4a_writer.h"
#include "media/regular_m4a.h"
#include "support/file_size_limit.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

namespace vexa::media {
namespace {

using namespace vexa::testing;

constexpr std::int64_t rate = audio::speechRate;

// A tone encoded as one stream, its last packet trimmed to where the audio ends.
std::vector<AacPacket> tonePackets(std::int64_t frames) {
    auto encoder = makeAacEncoder().value_or(nullptr);
    const auto samples = sine(440, 0.5, rate, static_cast<std::size_t>(frames));
    std::vector<AacPacket> packets;
    EXPECT_EQ(encoder->encode(samples.data(), samples.size(), packets), std::nullopt);
    EXPECT_EQ(encoder->flush(packets), std::nullopt);
    for (auto& packet : packets) packet.duration = std::min(packet.duration, frames - packet.pts);
    return packets;
}

std::unique_ptr<M4aWriter> crashSafe(const std::filesystem::path& path) {
    auto encoder = makeAacEncoder().value_or(nullptr);
    auto writer = createCrashSafeM4a(path, encoder->decoderConfig());
    EXPECT_TRUE(writer) << writer.error().description;
    return writer ? std::move(*writer) : nullptr;
}

std::int64_t framesOf(const std::filesystem::path& path) {
    const auto info = readAudioFileInfo(path);
    EXPECT_TRUE(info) << path << ": " << info.error().description;
    return info ? info->frames : -1;
}

// A regular .m4a that plays from its first sample and is `frames` long, as ffmpeg sees it (its
// decoder keeps the padding of the last packet).
void expectRegularPart(const std::filesystem::path& path, std::int64_t frames) {
    EXPECT_FALSE(holdsFragments(path));
    EXPECT_EQ(framesOf(path), frames);
    auto stream = probeAudioStream(path);
    EXPECT_EQ(stream["start_time"], "0.000000");
    EXPECT_EQ(stream["duration_ts"], std::to_string(frames));
    const auto decoded = decodeWithFfmpeg(path);
    EXPECT_GE(static_cast<std::int64_t>(decoded.size()), frames);
    EXPECT_LT(static_cast<std::int64_t>(decoded.size()), frames + AacSettings::frameSize);
    if (decoded.size() >= 2400) {
        const auto start = fitTone(decoded.data(), 800, 440, rate);
        EXPECT_NEAR(start.amplitude, 0.5, 0.05);
    }
    EXPECT_FALSE(std::filesystem::exists(regularisingName(path)));
}

// What a kill leaves: the writer's process ends without a word after handing it `given` frames.
std::filesystem::path killedWhileWriting(const std::filesystem::path& path, std::int64_t given) {
    const auto packets = tonePackets(given + 4 * rate);
    const pid_t child = ::fork();
    if (child == 0) {
        auto writer = crashSafe(path);
        for (const auto& packet : packets) {
            if (packet.pts + packet.duration > given) break;
            writer->write(packet);
        }
        std::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    return path;
}

class CrashSafeM4a : public ::testing::Test {
protected:
    std::filesystem::path part() const { return dir.path() / "parte-0001.m4a"; }
    TempDir dir;
};

TEST_F(CrashSafeM4a, AFinishedPartIsARegularFileOfExactlyItsFrames) {
    for (const std::int64_t frames : {std::int64_t{1000}, std::int64_t{9558}, 12 * std::int64_t{1024}, std::int64_t{40000}, 5 * rate + 17}) {
        SCOPED_TRACE(frames);
        std::filesystem::remove(part());
        auto writer = crashSafe(part());
        for (const auto& packet : tonePackets(frames)) ASSERT_EQ(writer->write(packet), std::nullopt);
        ASSERT_EQ(writer->finish(), std::nullopt);
        EXPECT_EQ(writer->framesInFile(), frames);
        expectRegularPart(part(), frames);
    }
}

TEST_F(CrashSafeM4a, AKillLosesAtMostTheLastSecondAndTheRestBecomesARegularPart) {
    for (const std::int64_t given : {3 * rate + 300, 10 * rate, 61 * rate / 4}) {
        SCOPED_TRACE(given);
        std::filesystem::remove(part());
        killedWhileWriting(part(), given);
        ASSERT_TRUE(holdsFragments(part()));
        // ffmpeg decodes the fragments as they are, priming and all.
        const auto decoded = static_cast<std::int64_t>(decodeWithFfmpeg(part()).size());
        EXPECT_GE(decoded - AacSettings::priming, given - rate);

        const auto frames = makeRegularM4a(part(), std::nullopt);
        ASSERT_TRUE(frames) << frames.error().description;
        EXPECT_GE(*frames, given - rate);
        EXPECT_LE(*frames, given);
        expectRegularPart(part(), *frames);
    }
}

TEST_F(CrashSafeM4a, AKillBeforeTheFirstFragmentLeavesNoFile) {
    killedWhileWriting(part(), rate / 2);
    EXPECT_FALSE(std::filesystem::exists(part()));
}

TEST_F(CrashSafeM4a, AFragmentCutShortKeepsEverythingBeforeIt) {
    killedWhileWriting(part(), 5 * rate);
    const auto whole = std::filesystem::file_size(part());
    std::filesystem::resize_file(part(), whole - 700);  // into the last fragment's audio
    const auto frames = makeRegularM4a(part(), std::nullopt);
    ASSERT_TRUE(frames) << frames.error().description;
    EXPECT_GE(*frames, 3 * rate);
    expectRegularPart(part(), *frames);
}

TEST_F(CrashSafeM4a, APartThatNeverReachedTheDiskLeavesNoFile) {
    FileSizeLimit limit(0);
    auto writer = crashSafe(part());
    std::optional<PlatformError> failure;
    for (const auto& packet : tonePackets(2 * rate)) {
        EXPECT_EQ(writer->write(packet), std::nullopt);  // held, not lost
        if (!failure) failure = writer->storageError();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, EFBIG) << failure->description;
    EXPECT_FALSE(std::filesystem::exists(part()));
    EXPECT_TRUE(writer->finish());
    EXPECT_FALSE(writer->fileExists());
    EXPECT_EQ(writer->framesInFile(), 0);
    EXPECT_FALSE(std::filesystem::exists(part()));
}

TEST_F(CrashSafeM4a, AFailedWriteIsSeenWithinAFragmentAndNothingIsLostOnceTheDiskTakesItAgain) {
    const auto packets = tonePackets(8 * rate);
    FileSizeLimit limit(4000);  // room for the index and about the first fragment
    auto writer = crashSafe(part());
    std::optional<std::size_t> failedAt;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i == packets.size() / 2) limit.lift();  // space is back
        EXPECT_EQ(writer->write(packets[i]), std::nullopt);
        if (writer->storageError() && !failedAt) failedAt = i;
    }
    ASSERT_TRUE(failedAt);
    EXPECT_LT(packets[*failedAt].pts, 2 * rate);  // seen where it happened, not at the end
    EXPECT_EQ(writer->storageError(), std::nullopt);  // and over once the disk took it
    ASSERT_EQ(writer->finish(), std::nullopt);
    EXPECT_EQ(writer->framesInFile(), 8 * rate);
    expectRegularPart(part(), 8 * rate);
}

TEST_F(CrashSafeM4a, WhatTheDiskNeverTookIsNotCountedAndTheRestStaysWhole) {
    const auto packets = tonePackets(6 * rate);
    FileSizeLimit limit(5000);
    auto writer = crashSafe(part());
    for (const auto& packet : packets) writer->write(packet);
    EXPECT_TRUE(writer->finish());
    const auto kept = writer->framesInFile();
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 6 * rate);
    limit.lift();
    // The fragments that fitted are a part of their own: regular if the rewrite found room,
    // fragments otherwise; either way they decode to what was counted.
    const auto decoded = static_cast<std::int64_t>(decodeWithFfmpeg(part()).size());
    const auto priming = holdsFragments(part()) ? AacSettings::priming : 0;
    EXPECT_GE(decoded - priming, kept);
    EXPECT_LT(decoded - priming, kept + AacSettings::frameSize);
}

TEST_F(CrashSafeM4a, NeverOverwritesAFileThatIsThere) {
    std::filesystem::copy_file("/proc/self/cmdline", part());  // any bytes at all
    const auto before = std::filesystem::file_size(part());
    auto writer = crashSafe(part());
    for (const auto& packet : tonePackets(2 * rate)) writer->write(packet);
    const auto failure = writer->storageError();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, EEXIST);
    writer->finish();
    EXPECT_EQ(std::filesystem::file_size(part()), before);
}

TEST_F(CrashSafeM4a, NamesAreNeverReadAsProtocols) {
    for (const std::string folder : {"reunion-10:30", "file:x", "-rf", "reunión con espacio"}) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directory(dir.path() / folder);
        const auto path = dir.path() / folder / "parte-0001.m4a";
        auto writer = crashSafe(path);
        for (const auto& packet : tonePackets(2 * rate)) ASSERT_EQ(writer->write(packet), std::nullopt);
        ASSERT_EQ(writer->finish(), std::nullopt);
        expectRegularPart(path, 2 * rate);
    }
}

}  // namespace
}  // namespace vexa::media
