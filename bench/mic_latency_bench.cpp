// Live delay of vexa-mic, as a transcribing host sees it, against parec with a 20 ms latency
// request on the same source in the same run: the time from spawn to "ready", the interval
// between chunks, and the delay from a sound written to the microphone to its first samples on
// standard output.
//
//   [VEXA_MIC=<another vexa-mic>] build/vexa-bench-mic-latency [repetitions]
#include <fcntl.h>
#include <poll.h>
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

// Writes 10 ms blocks of silence into the pipe source, and a loud tone from `burstAt` on.
struct Feeder {
    explicit Feeder(const fs::path& fifo) : thread([this, fifo] { run(fifo); }) {}
    ~Feeder() {
        done = true;
        thread.join();
    }
    void run(const fs::path& fifo) {
        int fd = -1;
        while (fd < 0 && !done) fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The open above is retried because a non-blocking open of a FIFO for writing fails until
        // a reader has it open. If done is set first, fd stays -1 and the loop below is skipped.
        auto next = Clock::now();
        std::vector<float> block(480);
        std::size_t index = 0;
        while (!done) {
            // A default time_point means no burst is planned. The check is made once per block, so
            // the tone can start up to about 10 ms after burstAt, and that wait is part of both
            // measured delays.
            const bool loud = burstAt.load() != Clock::time_point{} && Clock::now() >= burstAt.load();
            // index advances on loud samples alone, so the tone starts at phase zero. At 48
            // samples per period its second sample is already 0.065, above the readers' threshold
            // of 1600 / 32768, about 0.049.
            for (auto& s : block) s = loud ? 0.5f * std::sin(2 * M_PI * 1000 * index++ / 48000) : 0;
            // With the pipe full, the non-blocking write fails and the block is dropped, so the
            // feeder keeps its pace instead of stalling.
            if (write(fd, block.data(), block.size() * 4) < 0) {}
            // Steps from the previous due time rather than from now, so time spent writing does
            // not add up to drift.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        close(fd);
    }
    std::atomic<bool> done{false};
    std::atomic<Clock::time_point> burstAt{};
    // Declared last because members are initialised in this order: the thread starts at once and
    // reads done and burstAt.
    std::thread thread;
};

// Reads vexa-mic's chunks until one carries the burst; collects chunk arrival times.
double firstLoudChunk(int fd, Clock::time_point deadline, std::vector<Clock::time_point>& arrivals,
                      Clock::time_point burst) {
    std::string buffer;
    char data[65536];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // The short timeout lets the loop check the deadline again even when nothing arrives.
        if (poll(&p, 1, 50) <= 0) continue;
        const auto n = read(fd, data, sizeof data);
        if (n <= 0) return -1;
        const auto now = Clock::now();
        buffer.append(data, n);
        while (buffer.size() >= 8) {
            std::uint32_t length;
            std::memcpy(&length, buffer.data(), 4);
            // A chunk is an 8-byte header, whose first 4 bytes hold the payload length, then
            // 16-bit samples. With a length of 640, nothing is taken until 648 bytes are buffered.
            if (buffer.size() < 8 + length) break;
            arrivals.push_back(now);
            for (std::size_t i = 0; i < length / 2; ++i) {
                std::int16_t s;
                std::memcpy(&s, buffer.data() + 8 + 2 * i, 2);
                // Without a burst no sample can end the search, so the call collects arrivals
                // until the deadline or the end of the stream.
                if (burst != Clock::time_point{} && now >= burst && std::abs(s) > 1600) {
                    return ms(now - burst);
                }
            }
            buffer.erase(0, 8 + length);
        }
    }
    return -1;
}

// The same for parec's raw 16 kHz mono 16-bit output.
double firstLoudSamples(int fd, Clock::time_point deadline, Clock::time_point burst) {
    std::int16_t data[8192];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const auto n = read(fd, data, sizeof data);
        if (n <= 0) return -1;
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n / 2; ++i) {
            // Silence that parec queued before the burst may be read after it; the level test
            // passes over it.
            if (now >= burst && std::abs(data[i]) > 1600) return ms(now - burst);
        }
    }
    return -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    // The index is rounded down: of 5 values, p 0.5 takes the third smallest and p 1 the largest.
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    const fs::path root = fs::path(VEXA_SOURCE_DIR);
    const fs::path dir = fs::temp_directory_path() / "vexa-bench-mic";
    const std::string script = (root / "scripts" / "sound-server").string();
    if (std::system((script + " start " + dir.string()).c_str()) != 0) return 1;
    // Set before any spawn, so that both programs inherit it and use this run's sound server.
    setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);

    // VEXA_MIC names another build's vexa-mic, to compare two builds on the same machine.
    const char* other = std::getenv("VEXA_MIC");
    const std::string program = other ? other : (fs::path(VEXA_BUILD_DIR) / "vexa-mic").string();
    std::vector<double> ready, intervals, ours, parecs;
    for (int run = 0; run < repetitions; ++run) {
        Feeder feeder(dir / "microfono.fifo");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        const auto spawned = Clock::now();
        Child mic = spawn({program});
        char c;
        std::string line;
        while (read(mic.err, &c, 1) == 1 && c != '\n') line += c;
        // The clock stops at the end of the first line on standard error, or at end of file; the
        // text itself is not compared.
        ready.push_back(ms(Clock::now() - spawned));
        Child parec = spawn({"parec", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                             "--latency-msec=20", "--device=microfono"});
        if (write(mic.in, "start 1\n", 8) < 0) return 1;

        std::vector<Clock::time_point> arrivals;
        // Two seconds of silence, read for their arrival times; the result is not needed.
        firstLoudChunk(mic.out, Clock::now() + std::chrono::seconds(2), arrivals, {});
        const auto burst = Clock::now();
        feeder.burstAt = burst;
        // Both outputs are read at the same time against the same burst, since waiting for one
        // first would add to the other's delay. parecs is left to this thread until the join.
        std::thread parecReader([&] {
            parecs.push_back(firstLoudSamples(parec.out, burst + std::chrono::seconds(3), burst));
        });
        ours.push_back(firstLoudChunk(mic.out, burst + std::chrono::seconds(3), arrivals, burst));
        parecReader.join();
        for (std::size_t i = 1; i < arrivals.size(); ++i) {
            intervals.push_back(ms(arrivals[i] - arrivals[i - 1]));
        }
        end(mic);
        end(parec);
    }
    std::system((script + " stop " + dir.string()).c_str());
    fs::remove_all(dir);

    std::printf("spawn to \"ready\":            p50 %5.1f ms  max %5.1f ms\n",
                percentile(ready, 0.5), percentile(ready, 1));
    std::printf("interval between chunks:     p50 %5.1f ms  p99 %5.1f ms\n",
                percentile(intervals, 0.5), percentile(intervals, 0.99));
    std::printf("sound to stdout, vexa-mic:   p50 %5.1f ms  max %5.1f ms\n",
                percentile(ours, 0.5), percentile(ours, 1));
    std::printf("sound to stdout, parec 20ms: p50 %5.1f ms  max %5.1f ms\n",
                percentile(parecs, 0.5), percentile(parecs, 1));
}
