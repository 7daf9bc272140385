// What a part costs a merge and the repair of a part a kill left open, in wall time and peak
// memory, against the bound a part of its size is held to: 50 ms + 20 ms/MB and
// 64 MiB + 4 bytes a byte. Each merge and each repair runs in a process of its own (this
// program again), so that its peak memory is its own. Parts: the damaged parts of
// tests/fixtures/damaged-parts, and parts written here, intact or damaged, some large:
//   regular-1min       a minute of a tone in one regular part, as the recorder writes them
//   open-1min          the same in fragments, as a kill leaves a part
//   regular-60min      an hour of a tone in one regular part
//   silent-120min      two hours of digital silence, packets of 4 bytes
//   open-30min         half an hour in fragments, as a kill leaves a part
//   moof-400k          one fragment's index repeated 400,000 times (59 MB of claims)
//   empty-fragments-2M a minute in fragments after 2,000,000 empty fragments (16 MB)
//   twice-30min        open-30min with its first fragment written twice
//
//   build/vexa-bench-damaged-parts [runs]
//
// The parts are written to $TMPDIR/vexa-bench-damaged-parts/ (delete it to write them anew).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "media/aac_encoder.h"
#include "media/aac_file_writer.h"
#include "media/m4a_writer.h"
#include "meeting/merge/merge.h"
#include "meeting/recorder/folder_preparation.h"
#include "support/damaged_parts.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace vexa;
using namespace vexa::testing;

namespace {

class NoEvents final : public meeting::EventSink {
public:
    void emit(const meeting::Event&) override {}
};

std::vector<float> tone(std::size_t first, std::size_t count, float amplitude) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 440 * double(first + i) /
                                                         audio::speechRate));
    }
    return out;
}

void writeRegular(const fs::path& path, double seconds, float amplitude) {
    auto writer = media::AacFileWriter::create(path).value_or(nullptr);
    const auto total = static_cast<std::size_t>(seconds * audio::speechRate);
    for (std::size_t at = 0; at < total; at += audio::speechRate) {
        const auto piece = tone(at, std::min<std::size_t>(audio::speechRate, total - at), amplitude);
        writer->write(piece.data(), piece.size());
    }
    writer->close();
}

// The fragments of a part being written, copied away before it is finished: what a kill leaves.
void writeOpen(const fs::path& path, double seconds) {
    auto encoder = media::makeAacEncoder().value_or(nullptr);
    const auto writing = path.parent_path() / ".escribiendo.m4a";
    fs::remove(writing);
    auto writer = media::createCrashSafeM4a(writing, encoder->decoderConfig()).value_or(nullptr);
    const auto total = static_cast<std::size_t>(seconds * audio::speechRate);
    for (std::size_t at = 0; at < total; at += audio::speechRate) {
        const auto piece = tone(at, audio::speechRate, 0.3f);
        std::vector<media::AacPacket> packets;
        encoder->encode(piece.data(), piece.size(), packets);
        for (const auto& packet : packets) writer->write(packet);
    }
    fs::copy_file(writing, path);
    writer.reset();
    fs::remove(writing);
}

struct Input {
    std::string name;
    fs::path folder;
};

std::vector<Input> inputs(const fs::path& root) {
    std::vector<Input> found;
    const fs::path fixtures = fs::path(VEXA_SOURCE_DIR) / "tests" / "fixtures" / "damaged-parts";
    std::vector<fs::path> reproducers;
    for (const auto& entry : fs::directory_iterator(fixtures)) reproducers.push_back(entry.path());
    std::sort(reproducers.begin(), reproducers.end());
    for (const auto& folder : reproducers) found.push_back({folder.filename().string(), folder});

    const auto made = [&](const std::string& name, auto write) {
        const auto folder = root / name;
        if (!fs::exists(folder / "parte-0001.m4a")) {
            fs::create_directories(folder);
            write(folder / "parte-0001.m4a");
        }
        found.push_back({name, folder});
    };
    made("regular-1min", [](const fs::path& part) { writeRegular(part, 60, 0.3f); });
    made("open-1min", [](const fs::path& part) { writeOpen(part, 60); });
    made("regular-60min", [](const fs::path& part) { writeRegular(part, 3600, 0.3f); });
    made("silent-120min", [](const fs::path& part) { writeRegular(part, 7200, 0.0f); });
    made("open-30min", [](const fs::path& part) { writeOpen(part, 1800); });
    made("moof-400k", [&](const fs::path& part) {
        writeOpen(part, 2);
        auto bytes = fileBytes(part);
        repeatFirstFragmentIndex(bytes, 400000);
        writeFileBytes(part, bytes);
    });
    made("empty-fragments-2M", [&](const fs::path& part) {
        writeOpen(part, 60);
        auto bytes = fileBytes(part);
        const std::string empty("\0\0\0\x08" "moof", 8);
        std::string repeated;
        repeated.reserve(empty.size() * 2000000);
        for (int i = 0; i < 2000000; ++i) repeated += empty;
        bytes.insert(topLevelBox(bytes, "moof"), repeated);
        writeFileBytes(part, bytes);
    });
    made("twice-30min", [&](const fs::path& part) {
        writeOpen(part, 1800);
        repeatFirstFragment(part);
    });
    return found;
}

std::uint64_t folderSize(const fs::path& folder) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder)) total += entry.file_size();
    return total;
}

struct Cost {
    double milliseconds = 0;
    double mebibytes = 0;
};

// Runs this program with `arguments` and answers its wall time and peak resident memory.
Cost measure(const std::string& self, const std::vector<std::string>& arguments) {
    std::vector<char*> argv{const_cast<char*>(self.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return {};
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
    return {wall.count(), static_cast<double>(usage.ru_maxrss) / 1024};
}

void copyFolder(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        fs::copy_file(entry.path(), to / entry.path().filename());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--merge") == 0) {
        meeting::merge(argv[2], argv[3], meeting::standardExportAttempts(), [](const auto&) {});
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--repair") == 0) {
        NoEvents events;
        meeting::prepareFolderForRecording(argv[2], events);
        return 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string self = fs::canonical("/proc/self/exe").string();
    const auto root = fs::temp_directory_path() / "vexa-bench-damaged-parts";
    fs::create_directories(root);
    std::printf("%-24s %10s %10s %10s %10s %10s %10s %10s\n", "part", "MB", "merge ms",
                "merge MiB", "repair ms", "repair MiB", "bound ms", "bound MiB");
    // The parts are written by a process of its own: this one stays small, and a measured
    // process inherits its peak memory from this one until it runs.
    if (const pid_t writer = fork(); writer == 0) {
        inputs(root);
        _exit(0);
    } else {
        waitpid(writer, nullptr, 0);
    }
    for (const auto& input : inputs(root)) {
        const double megabytes = static_cast<double>(folderSize(input.folder)) / 1e6;
        Cost merge{1e300, 0};
        Cost repair{1e300, 0};
        const auto work = root / ("work-" + input.name);
        for (int run = 0; run < runs; ++run) {
            copyFolder(input.folder, work);
            const auto merged = measure(self, {"--merge", work.string(), (root / "salida.m4a").string()});
            copyFolder(input.folder, work);
            const auto repaired = measure(self, {"--repair", work.string()});
            merge.milliseconds = std::min(merge.milliseconds, merged.milliseconds);
            merge.mebibytes = std::max(merge.mebibytes, merged.mebibytes);
            repair.milliseconds = std::min(repair.milliseconds, repaired.milliseconds);
            repair.mebibytes = std::max(repair.mebibytes, repaired.mebibytes);
        }
        fs::remove_all(work);
        std::printf("%-24s %10.2f %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f\n", input.name.c_str(),
                    megabytes, merge.milliseconds, merge.mebibytes, repair.milliseconds,
                    repair.mebibytes, 50 + 20 * megabytes, 64 + 4 * megabytes * 1e6 / (1 << 20));
    }
    std::printf("(the fastest of %d runs; peak memory, the largest)\n", runs);
    return 0;
}
