// Live delay of vexa-mic, as a transcribing host sees it, against parec with a 20 ms latency
// request on the same source in the same run: the time from spawn to "ready", the interval
// between chunks, and the delay from a sound reaching the microphone to its first samples on
// standard output. On a private server of its own, of the kind SERVER names (PulseAudio unless
// told, as scripts/sound-server). On PipeWire each repetition runs vexa-mic through both of its
// audio backends in turn (VEXA_AUDIO=pulse, then VEXA_AUDIO=pipewire with PIPEWIRE_REMOTE at the
// private server's socket); VEXA_AUDIO, as a comma-separated list, names others.
//
//   [SERVER=pipewire] [VEXA_AUDIO=pulse,pipewire] [VEXA_MIC=<another vexa-mic>]
//       build/vexa-bench-mic-latency [repetitions]
//
// Each figure's line starts with the backend it was measured through ("VEXA_AUDIO=pulse").
#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The parent's ends of the three pipes to a spawned program; end() kills the process and closes
// them.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

Child spawn(const std::vector<std::string>& argv) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) std::exit(1);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when execvp fails. _exit leaves without running the exit handlers or flushing
        // the stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent drops the ends the child uses. If it kept the write ends of out and err, a read
    // from them would not report end of file once the child is gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    child.in = in[1];
    child.out = out[0];
    child.err = err[0];
    return child;
}

void end(Child& child) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    for (int fd : {child.in, child.out, child.err}) close(fd);
}

// Writes 10 ms blocks of silence into the microphone's fifo, and a loud tone once asked.
// On PulseAudio the pipe source takes whatever is there, as it comes. On PipeWire the microphone
// (a player) reads on the graph's clock and holds up the whole graph while it finds less than a
// quantum: the feeder runs for the whole bench, keeps a few blocks ahead and makes up for the
// ones it was late with. The tone "sounds" when the microphone takes its first block, not when
// it is written: the blocks still in the pipe then are counted to the time it is written.
struct Feeder {
    Feeder(const fs::path& fifo, bool onGraphClock)
        : onGraphClock(onGraphClock), thread([this, fifo] { run(fifo); }) {}
    ~Feeder() {
        done = true;
        thread.join();
    }
    void run(const fs::path& fifo) {
        // As a sound card's driver would, where the process may take it: late blocks are gaps.
        sched_param priority{};
        priority.sched_priority = 40;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
        int fd = -1;
        while (fd < 0 && !done) {
            fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0) return;
        if (onGraphClock) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        std::vector<float> block(480);
        std::size_t index = 0;
        bool wasLoud = false;
        const auto write_block = [&] {
            const bool isLoud = loud.load();
            if (isLoud && !wasLoud) {
                int queued = 0;
                if (ioctl(fd, FIONREAD, &queued) < 0) queued = 0;
                sounded = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(queued / 4 / 48000.0));
            }
            wasLoud = isLoud;
            for (auto& s : block) s = isLoud ? 0.5f * std::sin(2 * M_PI * 1000 * index++ / 48000) : 0;
            if (write(fd, block.data(), block.size() * 4) < 0) {}
        };
        for (int i = 0; onGraphClock && i < 6; ++i) write_block();
        auto next = Clock::now();
        while (!done) {
            write_block();
            next += std::chrono::milliseconds(10);
            const auto now = Clock::now();
            if (next < now) next = onGraphClock ? std::max(next, now - std::chrono::seconds(1)) : now;
            std::this_thread::sleep_until(next);
        }
        close(fd);
    }
    const bool onGraphClock;
    std::atomic<bool> done{false};
    std::atomic<bool> loud{false};
    std::atomic<Clock::time_point> sounded{};  // when the microphone took the tone's first block
    std::thread thread;
};

// Reads vexa-mic's chunks until one carries the tone, asked for at `asked` (none: until the
// deadline); collects chunk arrival times. Returns the arrival time.
Clock::time_point firstLoudChunk(int fd, Clock::time_point deadline,
                                 std::vector<Clock::time_point>& arrivals,
                                 Clock::time_point asked) {
    std::string buffer;
    char data[65536];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const auto n = read(fd, data, sizeof data);
        if (n <= 0) return {};
        const auto now = Clock::now();
        buffer.append(data, n);
        while (buffer.size() >= 8) {
            std::uint32_t length;
            std::memcpy(&length, buffer.data(), 4);
            if (buffer.size() < 8 + length) break;
            arrivals.push_back(now);
            for (std::size_t i = 0; i < length / 2; ++i) {
                std::int16_t s;
                std::memcpy(&s, buffer.data() + 8 + 2 * i, 2);
                if (asked != Clock::time_point{} && std::abs(s) > 1600) return now;
            }
            buffer.erase(0, 8 + length);
        }
    }
    return {};
}

// The same for parec's raw 16 kHz mono 16-bit output, read from the start so that parec is never
// held up by a full pipe.
Clock::time_point firstLoudSamples(int fd, Clock::time_point deadline,
                                   const std::atomic<Clock::time_point>& asked) {
    std::int16_t data[8192];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const auto n = read(fd, data, sizeof data);
        if (n <= 0) return {};
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n / 2; ++i) {
            if (asked.load() != Clock::time_point{} && std::abs(data[i]) > 1600) return now;
        }
    }
    return {};
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = std::min(list.find(',', start), list.size());
        if (comma > start) items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

struct Figures {
    std::vector<double> ready, intervals, delays;
    int missed = 0;  // runs whose tone never came out
};

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    const fs::path root = fs::path(VEXA_SOURCE_DIR);
    const char* kindVariable = std::getenv("SERVER");
    const std::string kind = kindVariable && *kindVariable ? kindVariable : "pulseaudio";
    const bool onPipeWire = kind == "pipewire";
    const char* backendsVariable = std::getenv("VEXA_AUDIO");
    const auto backends = split(backendsVariable && *backendsVariable
                                    ? backendsVariable
                                    : (onPipeWire ? "pulse,pipewire" : "pulse"));
    std::string pattern = (fs::temp_directory_path() / "vexa-bench-mic.XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    const std::string script = (root / "scripts" / "sound-server").string();
    // The feeder first: a PipeWire server is ready only once its microphone delivers.
    auto feeder = std::make_unique<Feeder>(dir / "microfono.fifo", onPipeWire);
    // A PipeWire session started with PIPEWIRE_REMOTE set would join that daemon, not its own.
    unsetenv("PIPEWIRE_REMOTE");
    // The server goes with this process, however it ends.
    const std::string start = "SOUND_SERVER_OWNER=" + std::to_string(getpid()) + " " + script +
                              " start " + dir.string() + " " + kind;
    if (std::system(start.c_str()) != 0) {
        feeder.reset();
        fs::remove_all(dir);
        return 1;
    }
    setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
    if (onPipeWire) setenv("PIPEWIRE_REMOTE", (dir / "runtime" / "pipewire-0").c_str(), 1);

    // VEXA_MIC names another build's vexa-mic, to compare two builds on the same machine.
    const char* other = std::getenv("VEXA_MIC");
    const std::string program = other ? other : (fs::path(VEXA_BUILD_DIR) / "vexa-mic").string();
    std::map<std::string, Figures> figures;
    std::vector<double> parecs;
    for (int run = 0; run < repetitions; ++run) {
        for (const auto& backend : backends) {
            Figures& these = figures[backend];
            setenv("VEXA_AUDIO", backend.c_str(), 1);
            feeder->loud = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));

            const auto spawned = Clock::now();
            Child mic = spawn({program});
            char c;
            std::string line;
            while (read(mic.err, &c, 1) == 1 && c != '\n') line += c;
            these.ready.push_back(ms(Clock::now() - spawned));
            Child parec = spawn({"parec", "--raw", "--format=s16le", "--rate=16000",
                                 "--channels=1", "--latency-msec=20", "--device=microfono"});
            if (write(mic.in, "start 1\n", 8) < 0) return 1;

            std::atomic<Clock::time_point> parecAsked{};
            Clock::time_point parecHeard{};
            std::thread parecReader([&] {
                parecHeard = firstLoudSamples(parec.out, Clock::now() + std::chrono::seconds(5),
                                              parecAsked);
            });
            std::vector<Clock::time_point> arrivals;
            firstLoudChunk(mic.out, Clock::now() + std::chrono::seconds(2), arrivals, {});
            const auto asked = Clock::now();
            feeder->sounded = Clock::time_point{};
            feeder->loud = true;
            parecAsked = asked;
            const auto heard =
                firstLoudChunk(mic.out, asked + std::chrono::seconds(3), arrivals, asked);
            parecReader.join();
            const auto sounded = feeder->sounded.load();
            if (heard != Clock::time_point{} && sounded != Clock::time_point{}) {
                these.delays.push_back(ms(heard - sounded));
            } else {
                ++these.missed;
            }
            if (parecHeard != Clock::time_point{} && sounded != Clock::time_point{}) {
                parecs.push_back(ms(parecHeard - sounded));
            }
            for (std::size_t i = 1; i < arrivals.size(); ++i) {
                these.intervals.push_back(ms(arrivals[i] - arrivals[i - 1]));
            }
            end(mic);
            end(parec);
        }
    }
    feeder.reset();
    std::system((script + " stop " + dir.string()).c_str());
    fs::remove_all(dir);

    std::printf("vexa-mic on %s, %d runs per backend\n", kind.c_str(), repetitions);
    for (const auto& backend : backends) {
        const Figures& these = figures[backend];
        const std::string name = "VEXA_AUDIO=" + backend;
        std::printf("%-20s spawn to \"ready\":        p50 %5.1f ms  max %5.1f ms\n", name.c_str(),
                    percentile(these.ready, 0.5), percentile(these.ready, 1));
        std::printf("%-20s interval between chunks: p50 %5.1f ms  p99 %5.1f ms\n", name.c_str(),
                    percentile(these.intervals, 0.5), percentile(these.intervals, 0.99));
        std::printf("%-20s sound to stdout:         p50 %5.1f ms  max %5.1f ms\n", name.c_str(),
                    percentile(these.delays, 0.5), percentile(these.delays, 1));
        if (these.missed) {
            std::printf("%-20s tone never came out:     %d of %d runs\n", name.c_str(),
                        these.missed, repetitions);
        }
    }
    std::printf("%-20s sound to stdout:         p50 %5.1f ms  max %5.1f ms\n", "parec 20 ms",
                percentile(parecs, 0.5), percentile(parecs, 1));
}
