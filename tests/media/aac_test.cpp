/*
 * Writes tones and spoken Spanish as AAC in .m4a files, then checks what was written from two
 * sides. The project's own reader must report the exact length and format, while ffmpeg decodes
 * the same file so that a tone fitted to its output shows whether the sound survived. Some tests
 * go through the file writer; others drive the encoder themselves and hand its packets to the .m4a
 * writer, which needs the encoder's decoder configuration first. The last two tests turn to
 * failure: paths, disks and files that cannot work must come back as errors, without blocking.
 */
#include "media/aac_encoder.h"
#include "media/aac_file_writer.h"
#include "media/audio_file_info.h"
#include "media/m4a_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <future>

#include "support/media_probe.h"
#include "support/signal_analysis.h"
#include "support/temp_dir.h"

namespace vexa::media {
namespace {

using namespace vexa::testing;

// The tests also spell this rate out as 16000 in their lengths and expectations, so those hold
// only while the two agree.
constexpr double rate = audio::speechRate;

// `text` spoken by espeak-ng four times over, at the files' rate.
std::vector<float> spanishSpeech(const std::string& text) {
    // The text goes to the shell between single quotes, so it must not hold an apostrophe. sox's
    // `repeat 3` adds three repeats to the first playing, which makes the four.
    return floatsFromCommand("espeak-ng -v es -s 150 --stdout '" + text +
                             "' | sox -t wav - -t raw -e float -b 32 -c 1 -r 16000 - repeat 3 "
                             "2>/dev/null");
}

// Feeds the writer in pieces, the last one shorter when the length does not divide: 160000 samples
// in pieces of 1365 are 117 whole ones and one of 295. A failed ASSERT here leaves only this
// helper; the test that called it goes on.
void writeFile(const std::filesystem::path& path, const std::vector<float>& samples,
               std::size_t piece = 4096) {
    auto created = AacFileWriter::create(path);
    ASSERT_TRUE(created) << created.error().description;
    const auto writer = std::move(*created);
    for (std::size_t offset = 0; offset < samples.size(); offset += piece) {
        const auto count = std::min(piece, samples.size() - offset);
        ASSERT_EQ(writer->write(samples.data() + offset, count), std::nullopt);
    }
    // Closing is checked like any write, since an error may show only when the file is completed.
    ASSERT_EQ(writer->close(), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so tests can use the same file names without
// meeting each other's files.
class AacFiles : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(AacFiles, RoundTripKeepsLengthFormatAndTone) {
    const auto path = dir.path() / "parte-0001.m4a";
    // An AAC packet holds 1024 samples, so pieces of 1365 end inside packets and the writer has to
    // carry the remainder from one call to the next.
    writeFile(path, sine(440, 0.5, rate, 160000), 1365);

    const auto info = readAudioFileInfo(path);
    ASSERT_TRUE(info) << info.error().description;
    EXPECT_EQ(info->frames, 160000);
    EXPECT_EQ(info->sampleRate, 16000);
    EXPECT_EQ(info->channels, 1);

    auto stream = probeAudioStream(path);
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["profile"], "LC");
    EXPECT_EQ(stream["sample_rate"], "16000");
    EXPECT_EQ(stream["channels"], "1");

    const auto decoded = decodeWithFfmpeg(path);
    ASSERT_GE(decoded.size(), 160000u);
    // Leaves out 1600 samples, a tenth of a second, at each end of the 160000, so that the fit
    // sees only the steady tone and not its edges.
    const auto fit = fitTone(decoded.data() + 1600, 160000 - 3200, 440, rate);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.05);
    EXPECT_GT(fit.toneToResidualDb(), 20);
}

TEST_F(AacFiles, ReadsBackEveryLengthToTheSample) {
    // Lengths around the packet size of 1024: less than one packet, exactly one, and several with
    // a remainder. 16001 is 15 packets and 641 samples, so a reader that counted whole packets
    // would answer 16384.
    for (const std::size_t length : {1u, 1001u, 1024u, 16001u, 47999u}) {
        const auto path = dir.path() / ("len-" + std::to_string(length) + ".m4a");
        writeFile(path, sine(440, 0.5, rate, length));
        const auto info = readAudioFileInfo(path);
        ASSERT_TRUE(info) << info.error().description;
        EXPECT_EQ(info->frames, static_cast<std::int64_t>(length));
    }
}

// A pure tone needs few bits; the rate that matters is that of speech.
TEST_F(AacFiles, SpeechIsWrittenAtAbout32kbits) {
    const auto samples = spanishSpeech(
        "Buenos días a todos, empezamos la reunión con el informe del trimestre y después "
        "hablamos del presupuesto del año que viene.");
    // More than ten seconds are asked for, so that the average rate is that of the speech and not
    // of its first packets.
    ASSERT_GT(samples.size(), 16000u * 10) << "espeak-ng and sox make the test speech";
    const auto path = dir.path() / "voz.m4a";
    writeFile(path, samples);
    EXPECT_NEAR(std::stod(probeAudioStream(path)["bit_rate"]), 32000, 3000);
}

// The light weight, which the recorder's kept tracks use, spends about two thirds of the bits on
// speech, and still carries a voice's tone cleanly.
TEST_F(AacFiles, TheLightWeightSpendsFewerBitsOnSpeechAndKeepsATone) {
    const auto speech =
        spanishSpeech("Buenos días a todos, empezamos la reunión con el informe del trimestre.");
    ASSERT_GT(speech.size(), 16000u * 5) << "espeak-ng and sox make the test speech";
    // Adds up the packets' bytes alone, without any container. The encoder is not flushed, so what
    // it still holds is missing from both weights alike. The checks inside are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    const auto bytesOf = [&](AacWeight weight) {
        auto made = makeAacEncoder(weight);
        EXPECT_TRUE(made);
        std::vector<AacPacket> packets;
        if (made) {
            EXPECT_EQ((*made)->encode(speech.data(), speech.size(), packets), std::nullopt);
        }
        double bytes = 0;
        for (const auto& packet : packets) bytes += static_cast<double>(packet.data.size());
        return bytes;
    };
    const double full = bytesOf(AacWeight::full), light = bytesOf(AacWeight::light);
    // The bounds are relative to the full weight: if that took 100000 bytes, the light one must
    // take between 55000 and 75000.
    EXPECT_GT(light, 0.55 * full) << light << " of " << full;
    EXPECT_LT(light, 0.75 * full) << light << " of " << full;
    auto made = makeAacEncoder(AacWeight::light);
    ASSERT_TRUE(made);
    std::vector<AacPacket> packets;
    const auto tone = sine(1000, 0.5, rate, 32000);
    ASSERT_EQ((*made)->encode(tone.data(), tone.size(), packets), std::nullopt);
    const auto path = dir.path() / "tono.m4a";
    {
        // The block ends the writer's life before ffmpeg opens the file.
        auto created = createM4a(path, (*made)->decoderConfig());
        ASSERT_TRUE(created) << created.error().description;
        for (const auto& packet : packets) ASSERT_EQ((*created)->write(packet), std::nullopt);
        ASSERT_EQ((*created)->finish(), std::nullopt);
    }
    const auto decoded = decodeWithFfmpeg(path);
    ASSERT_GE(decoded.size(), 24000u);
    // Half a second from the middle of the tone, away from its start and from the end that the
    // unflushed encoder may not have given out.
    const auto fit = fitTone(decoded.data() + 8000, 8000, 1000, rate);
    EXPECT_NEAR(fit.amplitude, 0.5, 0.05);
    EXPECT_GT(fit.toneToResidualDb(), 20);
}

// The recorder cuts one encoded stream into parts: each later part starts with the previous
// packet again, before time 0, so that it decodes cleanly on its own.
TEST_F(AacFiles, AStreamCutAtAPacketWithPreRollGivesPartsThatPlayAlone) {
    auto made = makeAacEncoder();
    ASSERT_TRUE(made) << made.error().description;
    const auto encoder = std::move(*made);
    std::vector<AacPacket> packets;
    const auto tone = sine(440, 0.5, rate, 160000);
    ASSERT_EQ(encoder->encode(tone.data(), tone.size(), packets), std::nullopt);
    // The stream's first packet lies before time 0 by the encoder's priming; the times worked out
    // below rest on this.
    ASSERT_EQ(packets.front().pts, -AacSettings::priming);

    const std::size_t cut = 80;  // the second part begins with packet 80, at 80 * 1024 - 1024
    const auto second = dir.path() / "parte-0002.m4a";
    {
        auto created = createM4a(second, encoder->decoderConfig());
        ASSERT_TRUE(created) << created.error().description;
        const auto file = std::move(*created);
        const auto origin = packets[cut].pts;
        // Starts one packet before the cut. With the cut's time taken off, packet 79 lands at
        // -1024, packet 80 at 0 and packet 81 at 1024.
        for (std::size_t i = cut - 1; i < packets.size(); ++i) {
            // A copy, so that the stream's own packets keep their times.
            auto packet = packets[i];
            packet.pts -= origin;
            ASSERT_EQ(file->write(packet), std::nullopt);
        }
        ASSERT_EQ(file->finish(), std::nullopt);
    }
    const auto info = readAudioFileInfo(second);
    ASSERT_TRUE(info) << info.error().description;
    // The pre-roll packet must not count towards the length: of 150 packets, the part would hold
    // 70, or 71680 frames.
    EXPECT_EQ(info->frames, static_cast<std::int64_t>(packets.size() - cut) * 1024);

    const auto decoded = decodeWithFfmpeg(second);
    ASSERT_GE(decoded.size(), 16000u);
    // The first samples already belong to the running tone: no fade-in, no priming.
    const auto start = fitTone(decoded.data(), 1600, 440, rate);
    EXPECT_NEAR(start.amplitude, 0.5, 0.05);
    EXPECT_GT(start.toneToResidualDb(), 20);
}

TEST_F(AacFiles, CreateAndWriteFailuresComeBackAsErrors) {
    const auto missing = AacFileWriter::create(dir.path() / "missing" / "parte-0001.m4a");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT) << missing.error().description;

    // A folder already has the name the file would take.
    std::filesystem::create_directory(dir.path() / "parte-0001.m4a");
    const auto folder = AacFileWriter::create(dir.path() / "parte-0001.m4a");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, EISDIR) << folder.error().description;

    // A full disk: /dev/full takes the file but refuses every byte.
    auto full = AacFileWriter::create("/dev/full");
    // The refusal may come on creating, writing or closing, depending on how much is buffered. The
    // loop offers up to 20 seconds of tone and stops at the first error; the lines after it
    // collect the error from closing or from creating.
    std::optional<PlatformError> failure;
    const auto tone = sine(440, 0.5, rate, 16000);
    for (int i = 0; full && i < 20 && !failure; ++i) {
        failure = (*full)->write(tone.data(), tone.size());
    }
    if (full && !failure) failure = (*full)->close();
    if (!full) failure = full.error();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, ENOSPC) << failure->description;
}

TEST_F(AacFiles, ReaderFailsCleanlyOnAnythingThatIsNotAudio) {
    const auto good = dir.path() / "good.m4a";
    writeFile(good, sine(440, 0.5, rate, 32000));
    const auto size = std::filesystem::file_size(good);

    std::map<std::string, std::filesystem::path> cases;
    cases["zero bytes"] = dir.path() / "empty.m4a";
    // Opening the stream is enough to create the file, which stays empty.
    std::ofstream(cases["zero bytes"]).flush();
    cases["garbage"] = dir.path() / "garbage.m4a";
    std::ofstream(cases["garbage"]) << std::string(5000, 'x');
    cases["truncated"] = dir.path() / "truncated.m4a";
    std::filesystem::copy_file(good, cases["truncated"]);
    std::filesystem::resize_file(cases["truncated"], size / 2);
    cases["directory"] = dir.path() / "folder.m4a";
    std::filesystem::create_directory(cases["directory"]);
    cases["fifo"] = dir.path() / "fifo.m4a";
    // Opening a fifo to read normally waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(cases["fifo"].c_str(), 0600), 0);
    cases["device"] = "/dev/zero";
    cases["dangling link"] = dir.path() / "dangling.m4a";
    std::filesystem::create_symlink(dir.path() / "nowhere", cases["dangling link"]);
    cases["looping link"] = dir.path() / "loop.m4a";
    // A link to itself, which the system gives up resolving with an error.
    std::filesystem::create_symlink(cases["looping link"], cases["looping link"]);
    cases["missing"] = dir.path() / "missing.m4a";

    for (const auto& [name, path] : cases) {
        // Each read runs on a thread of its own, so the test can notice one that does not return.
        // The path is copied into the task, and the pair brings back both the outcome and the
        // error.
        auto reading = std::async(std::launch::async, [path = path] {
            const auto info = readAudioFileInfo(path);
            return std::make_pair(info.has_value(), info ? PlatformError{} : info.error());
        });
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready)
            << name << " blocked the reader";
        const auto [read, error] = reading.get();
        EXPECT_FALSE(read) << name;
        // An error without words would leave the user with nothing to read, so each case must also
        // describe itself.
        EXPECT_FALSE(error.description.empty()) << name;
    }
}

}  // namespace
}  // namespace vexa::media
