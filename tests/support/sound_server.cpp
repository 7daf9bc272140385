#include "support/sound_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <vector>

#include "support/media_probe.h"
#include "support/waiting.h"

namespace vexa::testing {
namespace {

constexpr std::size_t blockFrames = 480;  // 10 ms at 48 kHz
const std::string script = VEXA_SOURCE_DIR "/scripts/sound-server";

// A microphone's driver hands on its sound in time whatever else the machine does. A feeder
// held up on a busy machine (a full test run on two cores) leaves a PipeWire microphone waiting
// for its blocks, and with it the whole graph: every output then plays a gap. So the feeder runs
// at realtime priority where the process may take it, and as it was where it may not.
void asAMicrophonesDriver() {
    sched_param priority{};
    priority.sched_priority = 40;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
}

}  // namespace

SoundServerKind soundServerUnderTest() {
    const char* kind = std::getenv("VEXA_TEST_SOUND_SERVER");
    if (kind == nullptr || std::string(kind) == "pulseaudio") return SoundServerKind::pulseAudio;
    if (std::string(kind) == "pipewire") return SoundServerKind::pipeWire;
    if (std::string(kind) == "pipewire-pulse") return SoundServerKind::pipeWirePulse;
    ADD_FAILURE() << "VEXA_TEST_SOUND_SERVER is none of pulseaudio, pipewire, pipewire-pulse: "
                  << kind;
    return SoundServerKind::pulseAudio;
}

std::string audioBackendUnderTest() { return onNativePipeWire() ? "pipewire" : "pulse"; }

std::map<std::string, std::optional<std::string>> noSoundServer() {
    return {{"PULSE_SERVER", "unix:/nonexistent/vexa-test/native"},
            {"PIPEWIRE_REMOTE", "/nonexistent/vexa-test/pipewire-0"},
            {"VEXA_AUDIO", audioBackendUnderTest()}};
}

MicrophoneFeeder::MicrophoneFeeder(std::filesystem::path fifo, bool onGraphClock)
    : fifo_(std::move(fifo)), onGraphClock_(onGraphClock), thread_([this] { run(); }) {}

MicrophoneFeeder::~MicrophoneFeeder() {
    done_ = true;
    thread_.join();
}

void MicrophoneFeeder::play(Signal signal) {
    std::lock_guard lock(mutex_);
    signal_ = std::move(signal);
    remaining_.reset();
}

void MicrophoneFeeder::playExactly(Signal signal, std::size_t samples) {
    std::lock_guard lock(mutex_);
    signal_ = std::move(signal);
    remaining_ = samples;
}

void MicrophoneFeeder::playTone(double frequency, double amplitude) {
    play([=](std::size_t i) {
        return static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / 48000.0));
    });
}

void MicrophoneFeeder::playSyllables(double frequency, double amplitude) {
    play([=](std::size_t i) {
        const bool on = i % 24000 < 12000;
        return on ? static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / 48000.0))
                  : 0.0f;
    });
}

void MicrophoneFeeder::pause() { play(nullptr); }

void MicrophoneFeeder::setClockRate(double rate) { clockRate_ = rate; }

bool MicrophoneFeeder::writeBlock(int fd, std::size_t& index) {
    std::vector<float> block;
    {
        std::lock_guard lock(mutex_);
        if (!signal_ && !onGraphClock_) return true;
        block.resize(remaining_ ? std::min(blockFrames, *remaining_) : blockFrames);
        for (auto& sample : block) sample = signal_ ? signal_(index++) : 0.0f;
        if (remaining_) {
            *remaining_ -= block.size();
            if (*remaining_ == 0) signal_ = nullptr;
        }
    }
    const auto bytes = block.size() * sizeof(float);
    return ::write(fd, block.data(), bytes) == static_cast<ssize_t>(bytes);
}

void MicrophoneFeeder::run() {
    asAMicrophonesDriver();
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    // On the graph's clock, the blocks kept ahead of the reader: a reader that finds less than
    // its quantum (21 ms) waits, and holds up the whole graph meanwhile. Few, since they are
    // also the microphone's latency.
    const std::size_t blocksAhead = onGraphClock_ ? 6 : 0;
    int fd = -1;
    std::size_t index = 0;
    auto next = Clock::now();
    while (!done_) {
        // The server opens its end only while it runs; without a reader, try again later.
        if (fd < 0) {
            fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // Room for the blocks ahead and for those made up for after a delay.
            if (fd >= 0 && onGraphClock_) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
            for (std::size_t i = 0; fd >= 0 && i < blocksAhead; ++i) writeBlock(fd, index);
        }
        if (fd >= 0 && !writeBlock(fd, index) && errno != EAGAIN) {
            ::close(fd);
            fd = -1;
        }
        // A microphone on a clock of its own runs `clockRate_` times as fast as the wall clock.
        const double rate = clockRate_ > 0 ? clockRate_.load() : 1.0;
        next += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(10 / rate));
        // Late: a pipe source takes what is there, so the lost time is skipped, unless the clock
        // is paced, which makes up for short delays to keep its rate; a reader on the graph's
        // clock took it all the same, so the blocks are made up for (a second at most).
        const auto now = Clock::now();
        if (next < now) {
            if (onGraphClock_) {
                next = std::max(next, now - milliseconds(1000));
            } else if (clockRate_ <= 0 || next < now - milliseconds(200)) {
                next = now;
            }
        }
        std::this_thread::sleep_until(next);
    }
    if (fd >= 0) ::close(fd);
}

SoundServer::SoundServer() {
    // A server that goes away closes the microphone's pipe under the feeder.
    std::signal(SIGPIPE, SIG_IGN);
    for (const auto& [name, value] : environment()) {
        const char* previous = std::getenv(name.c_str());
        previousEnvironment_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv(name.c_str(), value->c_str(), 1);
    }
    // The feeder first: it writes as soon as the microphone's fifo is there, and a PipeWire
    // server is ready only once its microphone delivers.
    microphone_ = std::make_unique<MicrophoneFeeder>(dir_.path() / "microfono.fifo", onPipeWire());
    start();
}

SoundServer::~SoundServer() {
    thaw();
    players_.clear();
    microphone_.reset();
    otherMicrophones_.clear();
    kill();
    for (const auto& [name, value] : previousEnvironment_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

std::map<std::string, std::optional<std::string>> SoundServer::environment() const {
    return {{"PULSE_SERVER", address()},
            {"PIPEWIRE_REMOTE", pipeWireSocket()},
            {"VEXA_AUDIO", audioBackendUnderTest()}};
}

void SoundServer::start() {
    const auto command = "SOUND_SERVER_OWNER=" + std::to_string(::getpid()) + " " + script +
                         " start " + shellQuoted(dir_.path()) +
                         (onPipeWire() ? " pipewire" : " pulseaudio");
    ASSERT_EQ(std::system(command.c_str()), 0) << "the private sound server did not start";
}

std::string SoundServer::pactl(const std::string& arguments) {
    return commandOutput("PULSE_SERVER=" + shellQuoted(address()) + " pactl " + arguments +
                         " 2>/dev/null");
}

void SoundServer::setDefault(const std::string& kind, const std::string& name) {
    pactl("set-default-" + kind + " " + shellQuoted(name));
    std::string current;
    const bool taken = eventually([&] {
        current = pactl("get-default-" + kind);
        while (!current.empty() && current.back() == '\n') current.pop_back();
        return current == name;
    });
    EXPECT_TRUE(taken) << "the server kept " << current << " as its default " << kind << ", not "
                       << name;
}

void SoundServer::setDefaultSource(const std::string& name) { setDefault("source", name); }

void SoundServer::setDefaultSink(const std::string& name) { setDefault("sink", name); }

MicrophoneFeeder& SoundServer::addMicrophone(const std::string& name,
                                             const std::string& description) {
    // The feeder first, as for the first microphone: on PipeWire an unfed player holds up the
    // graph, and the server with it.
    otherMicrophones_.push_back(
        std::make_unique<MicrophoneFeeder>(dir_.path() / (name + ".fifo"), onPipeWire()));
    const auto command = script + " add-microphone " + shellQuoted(dir_.path()) + " " +
                         shellQuoted(name) + " " + shellQuoted(description);
    EXPECT_EQ(std::system(command.c_str()), 0) << "no microphone " << name;
    return *otherMicrophones_.back();
}

void SoundServer::removeMicrophone(const std::string& name) {
    const auto command =
        script + " remove-microphone " + shellQuoted(dir_.path()) + " " + shellQuoted(name);
    EXPECT_EQ(std::system(command.c_str()), 0) << "microphone " << name << " not removed";
}

void SoundServer::holdMicrophone(bool held) {
    if (!onPipeWire()) {
        pactl(std::string("suspend-source microfono ") + (held ? "1" : "0"));
        return;
    }
    std::ifstream file(dir_.path() / "microfono.pid");
    pid_t pid = 0;
    ASSERT_TRUE(file >> pid) << "no player of the microphone";
    ::kill(pid, held ? SIGSTOP : SIGCONT);
}

void SoundServer::playTone(const std::string& sink, double frequency) {
    // A minute of it: longer than any test plays it.
    const auto file = dir_.path() / ("tono-" + std::to_string(players_.size()) + ".wav");
    commandOutput("sox -n -r 48000 -c 2 -b 16 " + shellQuoted(file) + " synth 60 sine " +
                  std::to_string(frequency) + " vol 0.5 2>/dev/null");
    players_.push_back(std::make_unique<ChildProcess>(
        "/usr/bin/paplay",
        ChildProcess::Options{{"--device=" + sink, file.string()}, environment()}));
}

void SoundServer::stopPlayers() { players_.clear(); }

void SoundServer::moveStreams(const std::string& sink) {
    // `pactl list short sink-inputs`: the index first, then a tab.
    const auto inputs = pactl("list short sink-inputs");
    std::size_t start = 0;
    for (std::size_t end; (end = inputs.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto index = inputs.substr(start, inputs.find('\t', start) - start);
        pactl("move-sink-input " + index + " " + shellQuoted(sink));
    }
}

void SoundServer::remakeSink(const std::string& name, std::optional<int> rate) {
    // `pactl list short modules`: index, module name and its arguments, separated by tabs.
    const auto modules = pactl("list short modules");
    std::size_t start = 0;
    for (std::size_t end; (end = modules.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const auto line = modules.substr(start, end - start);
        const auto firstTab = line.find('\t');
        const auto secondTab = line.find('\t', firstTab + 1);
        if (firstTab == std::string::npos || secondTab == std::string::npos) continue;
        const auto module = line.substr(firstTab + 1, secondTab - firstTab - 1);
        auto arguments = line.substr(secondTab + 1);
        arguments.erase(arguments.find_last_not_of("\t ") + 1);
        if (module != "module-null-sink" || arguments.find("sink_name=" + name + " ") != 0) {
            continue;
        }
        if (rate) {
            const auto at = arguments.find("rate=");
            ASSERT_NE(at, std::string::npos) << arguments;
            const auto end = arguments.find(' ', at);
            arguments.replace(at, end == std::string::npos ? std::string::npos : end - at,
                              "rate=" + std::to_string(*rate));
        }
        pactl("unload-module " + line.substr(0, firstTab));
        pactl("load-module module-null-sink " + shellQuoted(arguments));
        return;
    }
    ADD_FAILURE() << "no null sink named " << name << " in: " << modules;
}

void SoundServer::kill() {
    frozen_ = false;  // a killed process needs no SIGCONT to end
    players_.clear();
    const auto command = script + " stop " + shellQuoted(dir_.path());
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// scripts/sound-server keeps the pid of the process that serves libpulse's clients in <dir>/pid,
// and on PipeWire each process's under its role.
pid_t SoundServer::servingPid() const {
    std::ifstream file(dir_.path() / (onNativePipeWire() ? "pipewire.pid" : "pid"));
    pid_t pid = -1;
    file >> pid;
    return pid;
}

void SoundServer::freeze() {
    const auto server = servingPid();
    ASSERT_GT(server, 0) << "the sound server has no pid";
    frozen_ = true;
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
}

void SoundServer::thaw() {
    if (!frozen_) return;
    frozen_ = false;
    const auto server = servingPid();
    if (server > 0) {
        EXPECT_EQ(::kill(server, SIGCONT), 0);
    }
}

void SoundServer::killProcess(const std::string& name) {
    ASSERT_TRUE(onPipeWire()) << "no " << name << " on PulseAudio";
    const auto command =
        script + " kill-process " + shellQuoted(dir_.path()) + " " + shellQuoted(name);
    EXPECT_EQ(std::system(command.c_str()), 0) << name << " not killed";
}

void SoundServer::deafenDefaultsListeners() {
    ASSERT_TRUE(onPipeWire()) << "no metadata on PulseAudio";
    std::ifstream file(dir_.path() / "wireplumber.pid");
    pid_t sessionManager = 0;
    ASSERT_TRUE(file >> sessionManager) << "no session manager";
    ASSERT_EQ(::kill(sessionManager, SIGSTOP), 0);
    // Binds the metadata and waits for an answer the stopped session manager never gives.
    commandOutput("PIPEWIRE_REMOTE=" + shellQuoted(pipeWireSocket()) +
                  " timeout 1 pw-metadata -n default >/dev/null 2>&1");
    EXPECT_EQ(::kill(sessionManager, SIGCONT), 0);
}

void SoundServer::startProcess(const std::string& name) {
    ASSERT_TRUE(onPipeWire()) << "no " << name << " on PulseAudio";
    // The whole stack starts anew, and with it the players of the server that went.
    if (name == "pipewire") players_.clear();
    const auto command = "SOUND_SERVER_OWNER=" + std::to_string(::getpid()) + " " + script +
                         " start-process " + shellQuoted(dir_.path()) + " " + shellQuoted(name);
    EXPECT_EQ(std::system(command.c_str()), 0) << name << " did not start again";
}

void SoundServer::restart() {
    kill();
    start();
}

}  // namespace vexa::testing
