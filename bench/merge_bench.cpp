// Merging a long meeting: wall and CPU time of our merge against ffmpeg's concat copy on the same
// parts, and the length each writes. Two sets of parts: cut from one continuous stream, as the
// recorder writes them, and encoded separately, as parts from other recordings are.
//
//   build/vexa-bench-merge [parts] [seconds-per-part]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "meeting/merge/merge.h"
#include "meeting/part_names.h"
#include "meeting/recorder/part_writer.h"
#include "platform/aac.h"

namespace fs = std::filesystem;
using namespace vexa;

namespace {

class NoEvents final : public meeting::EventSink {
public:
    void emit(const meeting::Event&) override {}
};

std::vector<float> voice(std::size_t first, std::size_t count) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(first + i) / 16000;
        out[i] = static_cast<float>(0.2 * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) *
                                    (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t)));
    }
    return out;
}

void continuousParts(const fs::path& dir, int parts, int seconds) {
    NoEvents events;
    meeting::AacPartFiles files;
    meeting::PartWriter writer(dir, 0, events, files);
    std::size_t written = 0;
    for (int part = 0; part < parts; ++part) {
        while (writer.framesInPart() < seconds * 16000) {
            const auto buffer = voice(written, 1365);
            writer.writeToPart(buffer.data(), buffer.size());
            writer.countWritten(buffer.size());
            written += buffer.size();
        }
        writer.closePart();
    }
    writer.endStream();
}

void separateParts(const fs::path& dir, int parts, int seconds) {
    for (int part = 1; part <= parts; ++part) {
        platform::PlatformError error;
        auto writer = platform::AacFileWriter::create(dir / meeting::partFileName(part), error);
        const auto audio = voice(static_cast<std::size_t>(part - 1) * seconds * 16000,
                                 static_cast<std::size_t>(seconds) * 16000);
        writer->write(audio.data(), audio.size());
        writer->close();
    }
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double lengthOf(const fs::path& file) {
    platform::PlatformError error;
    const auto info = platform::readAudioFileInfo(file, error);
    return info ? static_cast<double>(info->frames) / 16000 : -1;
}

void compare(const char* label, const fs::path& dir, const fs::path& work) {
    const auto ours = work / "ours.m4a";
    auto wall = std::chrono::steady_clock::now();
    double cpu = cpuSeconds(RUSAGE_SELF);
    const auto outcome = meeting::merge(dir.string(), ours.string(),
                                        meeting::standardExportAttempts(),
                                        [](const std::string&) {});
    const double ourWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpu;

    std::ofstream list(work / "list.txt");
    for (const auto& part : meeting::parts(dir)) list << "file '" << part.url.string() << "'\n";
    list.close();
    const auto theirs = work / "ffmpeg.m4a";
    const std::string command = "ffmpeg -nostdin -loglevel quiet -y -f concat -safe 0 -i " +
                                (work / "list.txt").string() + " -c copy " + theirs.string();
    wall = std::chrono::steady_clock::now();
    cpu = cpuSeconds(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
    const double theirWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double theirCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;

    double sum = 0;
    for (const auto& part : meeting::parts(dir)) sum += lengthOf(part.url);
    std::printf("%s (parts add up to %.3f s)\n", label, sum);
    std::printf("  vexa-meeting merge   %6.2f s wall %6.2f s CPU   length %.3f s (%+.3f)  status %d\n",
                ourWall, ourCpu, lengthOf(ours), lengthOf(ours) - sum, outcome.status);
    std::printf("  ffmpeg concat copy   %6.2f s wall %6.2f s CPU   length %.3f s (%+.3f)\n",
                theirWall, theirCpu, lengthOf(theirs), lengthOf(theirs) - sum);
    std::printf("  ours / ffmpeg        %6.2f wall %6.2f CPU\n", ourWall / theirWall,
                ourCpu / theirCpu);
}

}  // namespace

int main(int argc, char** argv) {
    const int parts = argc > 1 ? std::atoi(argv[1]) : 60;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const auto work = fs::temp_directory_path() / "vexa-bench-merge";
    fs::remove_all(work);
    fs::create_directories(work / "continuous");
    fs::create_directories(work / "separate");
    std::printf("writing %d parts of %d s, twice...\n", parts, seconds);
    continuousParts(work / "continuous", parts, seconds);
    separateParts(work / "separate", parts, seconds);
    compare("one continuous stream", work / "continuous", work);
    compare("separately encoded parts", work / "separate", work);
    fs::remove_all(work);
}
