// Merging a long meeting: wall and CPU time and peak memory of our merge against ffmpeg's concat
// copy on the same parts, and the length each writes. Both run as child processes, alternating,
// `runs` times, so that a noisy machine weighs on both alike. Sets of parts:
//   continuous  cut from one continuous stream, as the recorder writes them;
//   separate    encoded separately, as parts from other recordings are;
//   foreign     one long part in another format (44.1 kHz stereo), which is encoded anew whole,
//               between two of ours: its peak memory against a short one's shows whether memory
//               grows with the part;
//   short       many parts shorter than a second, each encoded anew whole.
//
//   build/vexa-bench-merge [parts] [seconds-per-part] [runs] [sets, comma-separated]
//
// The parts are kept in $TMPDIR/vexa-bench-merge-<parts>x<seconds>/ between runs (delete it to
// write them anew); identical separately encoded parts are copies of one file, so that ten hours
// of them are quick to make.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audio/audio_format.h"
#include "base/freed_memory.h"
#include "media/aac_file_writer.h"
#include "media/audio_file_info.h"
#include "meeting/merge/merge.h"
#include "meeting/parts/part_names.h"
#include "meeting/recorder/part_writer.h"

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
        const double t = static_cast<double>(first + i) / audio::speechRate;
        out[i] = static_cast<float>(0.2 * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) *
                                    (std::sin(2 * M_PI * 180 * t) + 0.5 * std::sin(2 * M_PI * 360 * t)));
    }
    return out;
}

void continuousParts(const fs::path& dir, int parts, double seconds) {
    NoEvents events;
    meeting::AacPartFiles files;
    const auto partFrames = static_cast<std::int64_t>(seconds * audio::speechRate);
    meeting::PartWriter writer(meeting::MeetingFolder(dir), 0, partFrames, events, files);
    std::size_t written = 0;
    // The writer closes a part once a buffer fills it.
    for (int closed = 0; closed < parts;) {
        const auto buffer = voice(written, 1365);
        writer.write(buffer.data(), buffer.size());
        written += buffer.size();
        if (!writer.partOpen()) ++closed;
    }
    writer.endStream();
}

void ownPart(const fs::path& path, std::size_t first, std::size_t frames) {
    auto writer = media::AacFileWriter::create(path).value_or(nullptr);
    const auto audio = voice(first, frames);
    writer->write(audio.data(), audio.size());
    writer->close();
}

// Every part a copy of the first: as separate from one another as different recordings are.
void separateParts(const fs::path& dir, int parts, double seconds) {
    const auto first = dir / meeting::partFileName(1);
    ownPart(first, 0, static_cast<std::size_t>(seconds * audio::speechRate));
    for (int part = 2; part <= parts; ++part) {
        fs::copy_file(first, dir / meeting::partFileName(part));
    }
}

void foreignParts(const fs::path& dir, double seconds) {
    ownPart(dir / meeting::partFileName(1), 0, 5 * audio::speechRate);
    std::ostringstream command;
    command << "ffmpeg -v error -nostdin -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t):s=44100:d="
            << seconds << "' -ac 2 -c:a aac -b:a 96k -f ipod '"
            << (dir / meeting::partFileName(2)).string() << "'";
    if (std::system(command.str().c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
    ownPart(dir / meeting::partFileName(3), 0, 5 * audio::speechRate);
}

void shortParts(const fs::path& dir, int parts) {
    for (int part = 1; part <= parts; ++part) {
        ownPart(dir / meeting::partFileName(part), static_cast<std::size_t>(part) * 8000, 8000);
    }
}

struct Run {
    double wall = 0;
    double cpu = 0;
    long peakKiB = 0;
    int status = -1;
};

double seconds(const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; }

// Runs `body` in a child process and measures it there alone.
template <typename Body>
Run inChild(Body body) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Run run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

Run ours(const fs::path& dir, const fs::path& output) {
    return inChild([&] {
        vexa::keepFreedMemoryForReuse();  // as vexa-meeting's merge command has it
        return meeting::merge(dir.string(), output.string(), meeting::standardExportAttempts(),
                              [](const std::string& line) { std::fputs(line.c_str(), stderr); })
            .status;
    });
}

Run ffmpeg(const fs::path& list, const fs::path& output) {
    return inChild([&] {
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "quiet", "-y", "-f", "concat",
                 "-safe", "0", "-i", list.c_str(), "-c", "copy", output.c_str(), nullptr);
        return 127;
    });
}

double lengthOf(const fs::path& file) {
    const auto info = media::readAudioFileInfo(file);
    return info ? static_cast<double>(info->frames) / info->sampleRate : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void compare(const std::string& label, const fs::path& dir, const fs::path& work, int runs) {
    const auto list = work / "list.txt";
    std::ofstream listing(list);
    double sum = 0;
    int count = 0;
    for (const auto& part : meeting::parts(dir)) {
        listing << "file '" << part.url.string() << "'\n";
        sum += lengthOf(part.url);
        ++count;
    }
    listing.close();
    std::printf("%s: %d parts adding up to %.3f s\n", label.c_str(), count, sum);
    const auto mine = work / "ours.m4a", theirs = work / "ffmpeg.m4a";
    std::vector<double> wallRatios, cpuRatios;
    for (int run = 0; run < runs; ++run) {
        const Run a = ours(dir, mine);
        const Run b = ffmpeg(list, theirs);
        std::printf("  run %d  ours %6.2f s wall %6.2f s CPU %7ld KiB peak (%+.3f s, status %d)"
                    "   ffmpeg %6.2f s wall %6.2f s CPU %7ld KiB peak (%+.3f s)   ratio %.2f wall"
                    " %.2f CPU\n",
                    run + 1, a.wall, a.cpu, a.peakKiB, lengthOf(mine) - sum, a.status, b.wall,
                    b.cpu, b.peakKiB, lengthOf(theirs) - sum, a.wall / b.wall, a.cpu / b.cpu);
        wallRatios.push_back(a.wall / b.wall);
        cpuRatios.push_back(a.cpu / b.cpu);
    }
    std::printf("  ours / ffmpeg: median %.2f wall (best %.2f), median %.2f CPU (best %.2f)\n",
                median(wallRatios), *std::min_element(wallRatios.begin(), wallRatios.end()),
                median(cpuRatios), *std::min_element(cpuRatios.begin(), cpuRatios.end()));
    std::fflush(stdout);
}

// The set's folder, its parts written the first time.
template <typename Make>
fs::path partsOf(const fs::path& work, const std::string& set, Make make) {
    const auto dir = work / set;
    if (!fs::exists(dir / ".ready")) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::printf("writing the %s parts...\n", set.c_str());
        std::fflush(stdout);
        make(dir);
        std::ofstream(dir / ".ready").close();
    }
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    const int parts = argc > 1 ? std::atoi(argv[1]) : 60;
    const double length = argc > 2 ? std::atof(argv[2]) : 60;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string sets = argc > 4 ? argv[4] : "continuous,separate";
    std::ostringstream name;
    name << "vexa-bench-merge-" << parts << "x" << length;
    const auto work = fs::temp_directory_path() / name.str();
    fs::create_directories(work);
    const auto wanted = [&](const char* set) {
        return ("," + sets + ",").find("," + std::string(set) + ",") != std::string::npos;
    };
    if (wanted("continuous")) {
        compare("one continuous stream",
                partsOf(work, "continuous", [&](const fs::path& d) { continuousParts(d, parts, length); }),
                work, runs);
    }
    if (wanted("separate")) {
        compare("separately encoded parts",
                partsOf(work, "separate", [&](const fs::path& d) { separateParts(d, parts, length); }),
                work, runs);
    }
    if (wanted("foreign")) {
        compare("a part of " + std::to_string(static_cast<int>(parts * length)) +
                    " s in another format between two of 5 s",
                partsOf(work, "foreign", [&](const fs::path& d) { foreignParts(d, parts * length); }),
                work, runs);
    }
    if (wanted("short")) {
        compare(std::to_string(parts) + " separately encoded parts of 0.5 s",
                partsOf(work, "short", [&](const fs::path& d) { shortParts(d, parts); }), work,
                runs);
    }
}
