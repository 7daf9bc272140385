#include "support/sound_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <vector>

#include "support/media_probe.h"

namespace vexa::testing {
namespace {

constexpr std::size_t blockFrames = 480;  // 10 ms at 48 kHz
const std::string script = VEXA_SOURCE_DIR "/scripts/sound-server";

}  // namespace

MicrophoneFeeder::MicrophoneFeeder(std::filesystem::path fifo)
    : fifo_(std::move(fifo)), thread_([this] { run(); }) {}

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

void MicrophoneFeeder::pause() { play(nullptr); }

void MicrophoneFeeder::setClockRate(double rate) { clockRate_ = rate; }

bool MicrophoneFeeder::writeBlock(int fd, std::size_t& index) {
    std::vector<float> block;
    {
        std::lock_guard lock(mutex_);
        if (!signal_) return true;
        block.resize(remaining_ ? std::min(blockFrames, *remaining_) : blockFrames);
        for (auto& sample : block) sample = signal_(index++);
        if (remaining_) {
            *remaining_ -= block.size();
            if (*remaining_ == 0) signal_ = nullptr;
        }
    }
    const auto bytes = block.size() * sizeof(float);
    return ::write(fd, block.data(), bytes) == static_cast<ssize_t>(bytes);
}

void MicrophoneFeeder::run() {
    using Clock = std::chrono::steady_clock;
    int fd = -1;
    std::size_t index = 0;
    auto next = Clock::now();
    while (!done_) {
        // The server opens its end only while it runs; without a reader, try again later.
        if (fd < 0) fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && !writeBlock(fd, index) && errno != EAGAIN) {
            ::close(fd);
            fd = -1;
        }
        const double rate = clockRate_;
        if (rate > 0) {
            next += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, std::milli>(10 / rate));
            if (next < Clock::now() - std::chrono::milliseconds(200)) next = Clock::now();
        } else {
            next += std::chrono::milliseconds(10);
            if (next < Clock::now()) next = Clock::now();
        }
        std::this_thread::sleep_until(next);
    }
    if (fd >= 0) ::close(fd);
}

SoundServer::SoundServer() {
    // A server that goes away closes the microphone's pipe under the feeder.
    std::signal(SIGPIPE, SIG_IGN);
    if (const char* previous = std::getenv("PULSE_SERVER")) previousServer_ = previous;
    ::setenv("PULSE_SERVER", address().c_str(), 1);
    start();
    microphone_ = std::make_unique<MicrophoneFeeder>(dir_.path() / "microfono.fifo");
}

SoundServer::~SoundServer() {
    thaw();
    microphone_.reset();
    otherMicrophones_.clear();
    kill();
    if (previousServer_) {
        ::setenv("PULSE_SERVER", previousServer_->c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

void SoundServer::start() {
    const auto command = script + " start " + shellQuoted(dir_.path());
    ASSERT_EQ(std::system(command.c_str()), 0) << "the private sound server did not start";
}

std::string SoundServer::pactl(const std::string& arguments) {
    return commandOutput("PULSE_SERVER=" + shellQuoted(address()) + " pactl " + arguments +
                         " 2>/dev/null");
}

MicrophoneFeeder& SoundServer::addMicrophone(const std::string& name,
                                             const std::string& description) {
    const auto fifo = dir_.path() / (name + ".fifo");
    pactl("load-module module-pipe-source source_name=" + name + " file=" + shellQuoted(fifo) +
          " format=float32le rate=48000 channels=1 " +
          shellQuoted("source_properties=\"device.description='" + description + "'\""));
    otherMicrophones_.push_back(std::make_unique<MicrophoneFeeder>(fifo));
    return *otherMicrophones_.back();
}

void SoundServer::remakeSink(const std::string& name) {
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
        pactl("unload-module " + line.substr(0, firstTab));
        pactl("load-module module-null-sink " + shellQuoted(arguments));
        return;
    }
    ADD_FAILURE() << "no null sink named " << name << " in: " << modules;
}

void SoundServer::kill() {
    frozen_ = false;  // a killed process needs no SIGCONT to end
    const auto command = script + " stop " + shellQuoted(dir_.path());
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// scripts/sound-server keeps the pid of the process that serves the clients in <dir>/pid.
pid_t SoundServer::pid() const {
    std::ifstream file(dir_.path() / "pid");
    pid_t pid = -1;
    file >> pid;
    return pid;
}

void SoundServer::freeze() {
    const auto server = pid();
    ASSERT_GT(server, 0) << "the sound server has no pid";
    frozen_ = true;
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
}

void SoundServer::thaw() {
    if (!frozen_) return;
    frozen_ = false;
    const auto server = pid();
    if (server > 0) {
        EXPECT_EQ(::kill(server, SIGCONT), 0);
    }
}

void SoundServer::restart() {
    kill();
    start();
}

}  // namespace vexa::testing
