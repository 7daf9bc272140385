// A recording whose disk fills up and then has room again: vexa-meeting on a small tmpfs of its
// own, against a private sound server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "media/audio_file_info.h"
#include "media/m4a_fragments.h"
#include "meeting/parts/part_names.h"
#include "support/child_process.h"
#include "support/event_lines.h"
#include "support/media_probe.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

// A tmpfs of `bytes` mounted for one test, unmounted when it ends, whatever happened.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& at, std::size_t bytes) : path_(at) {
        std::filesystem::create_directories(at);
        const auto options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

    // Takes every byte left, as another program filling the disk would.
    void fill() {
        const auto filler = path_ / "relleno";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    void makeRoom() { std::filesystem::remove(path_ / "relleno"); }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

const auto fullDiskNote = "No pudo guardar audio: no queda espacio en el disco, código 28";

// Our own files, noted within a bound in real time.
VEXA_SOUND_CASES("FullDisk.*", pulseaudioOnly, tightTiming);

class FullDisk : public ::testing::Test {
protected:
    FullDisk() { server.microphone().playTone(440, 0.3); }

    struct Run {
        std::string output;
        std::chrono::steady_clock::duration untilNoted;
    };
    // Fills `disk` under a recording 2.5 s in, waits for the note, leaves the disk full for 4 s,
    // makes room, records 3 s more and stops: everything the recording said, and how long the
    // note took to come.
    Run fillThenMakeRoom(ChildProcess& child, SmallDisk& disk) {
        child.readOutputUntil([](const std::string& out) { return lastSeconds(out) >= 2.5; });
        disk.fill();
        const auto filled = std::chrono::steady_clock::now();
        child.readUntilContains(fullDiskNote, 2s);
        const auto untilNoted = std::chrono::steady_clock::now() - filled;
        child.readFor(4s);
        disk.makeRoom();
        const double whenRoom = lastSeconds(child.readLines(0));
        child.readOutputUntil(
            [&](const std::string& out) { return lastSeconds(out) >= whenRoom + 3; });
        child.write("stop\n");
        return {child.readOutput(), untilNoted};
    }

    TempDir dir;
    SoundServer server;
};

TEST_F(FullDisk, IsNotedAtOnceAndTheTotalIsWhatThePartsHold) {
    SmallDisk disk(dir.path() / "disco", 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const auto folder = dir.path() / "disco" / "reunion";
    ChildProcess child(VEXA_MEETING_BINARY,
                       {{"record", folder.string(), "--sin-procesado"}, {{"VEXA_PART_SECONDS", "2"}}});
    // While the disk is full, what is not on disk is not counted as recorded for long: the
    // seconds stop growing once a part has to be finished without its last fragments.
    const auto [output, untilNoted] = fillThenMakeRoom(child, disk);
    EXPECT_LT(untilNoted, 2s);
    // Reported once while the disk stayed full.
    EXPECT_EQ(output.find(fullDiskNote), output.rfind(fullDiskNote)) << output;
    EXPECT_EQ(child.wait().code, 0);
    ASSERT_EQ(typeOf(linesOf(output).back()), "stopped") << output;

    // Every part left is a readable file, and "stopped" counts what they decode to.
    const auto written = parts(folder);
    ASSERT_GE(written.size(), 3u);
    double decodable = 0;
    for (const auto& part : written) {
        EXPECT_GT(std::filesystem::file_size(part.url), 0u) << part.url;
        const auto info = media::readAudioFileInfo(part.url);
        EXPECT_TRUE(info) << part.url << info.error().description;
        const auto decoded = static_cast<double>(decodeWithFfmpeg(part.url).size());
        const double priming = media::holdsFragments(part.url) ? 1024 : 0;
        decodable += (decoded - priming) / 16000;
    }
    const double stopped = lastSeconds(output);
    EXPECT_LE(stopped, decodable + 0.005);
    EXPECT_GE(stopped, decodable - 1024.0 / 16000 * static_cast<double>(written.size()));
    EXPECT_NE(output.find("\"parts\":" + std::to_string(written.size()) + ","), std::string::npos)
        << output;
}

// A disk with no file left to make (no free inodes) is full, not a folder that refuses: the
// recording starts, says the disk is full, and saves once there is room. Before, it failed at
// once with carpeta-sin-escritura.
TEST_F(FullDisk, WithNoFileLeftToMakeAtTheStartRecordsOnceThereIsRoom) {
    const auto at = dir.path() / "disco";
    std::filesystem::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=4m,nr_inodes=8") != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{at};
    const auto folder = at / "reunion";
    std::filesystem::create_directories(folder);
    int fillers = 0;  // every inode left taken, as many small files would
    for (;; ++fillers) {
        const auto name = at / ("relleno-" + std::to_string(fillers));
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::close(fd);
    }
    ASSERT_EQ(errno, ENOSPC);
    ChildProcess child(VEXA_MEETING_BINARY, {{"record", folder.string(), "--sin-procesado"},
                                             {{"VEXA_PART_SECONDS", "1"}}});
    const auto full = child.readUntilContains("\"code\":\"disco-lleno\"", 20s);
    EXPECT_EQ(full.find("carpeta-sin-escritura"), std::string::npos) << full;
    EXPECT_NE(full.find(fullDiskNote), std::string::npos) << full;
    std::filesystem::remove(at / "relleno-0");
    child.readUntilContains("\"type\":\"part\"", 20s);
    const auto output = stopAsAHost(child);
    EXPECT_GT(lastSeconds(output), 0.5) << output;
    EXPECT_FALSE(parts(folder).empty());
}

// With the tracks kept apart, three files a part meet the full disk: it is said once, every part
// of the three folders is readable afterwards, and `stopped` counts the mixed parts alone.
TEST_F(FullDisk, WithTracksIsNotedOnceForAllThree) {
    server.playTone("altavoces", 1000);
    SmallDisk disk(dir.path() / "disco", 384 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const auto folder = dir.path() / "disco" / "reunion";
    ChildProcess child(VEXA_MEETING_BINARY, {{"record", folder.string(), "--sin-procesado",
                                              "--pistas"},
                                             {{"VEXA_PART_SECONDS", "2"}}});
    const auto output = fillThenMakeRoom(child, disk).output;
    EXPECT_EQ(child.wait().code, 0);
    EXPECT_EQ(output.find("No pudo guardar audio"), output.rfind("No pudo guardar audio"))
        << output;
    ASSERT_EQ(typeOf(linesOf(output).back()), "stopped") << output;

    const auto mixed = parts(folder);
    ASSERT_GE(mixed.size(), 3u);
    EXPECT_NE(output.find("\"parts\":" + std::to_string(mixed.size()) + ","), std::string::npos)
        << output;
    for (const auto& meeting : {folder, folder / "pistas" / "microfono",
                                folder / "pistas" / "computador"}) {
        EXPECT_FALSE(parts(meeting).empty()) << meeting;
        for (const auto& part : parts(meeting)) {
            const auto info = media::readAudioFileInfo(part.url);
            EXPECT_TRUE(info) << part.url << info.error().description;
        }
    }
}

}  // namespace
}  // namespace vexa::meeting
