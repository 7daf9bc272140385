/*
 * Starts a program with its three standard streams on pipes, so that a test can feed it, read it,
 * signal it and learn how it ended. The constructor spawns the child; the read methods all go
 * through readUntil, which gathers bytes in one buffer per stream until a condition holds, the
 * stream ends or time runs out. Standard output of vexa-meeting is also checked line by line as
 * events while it is read. wait reaps the child and remembers its status, which tells the
 * destructor whether there is still a process to kill.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/event_schema.h"

extern char** environ;

namespace vexa::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Starts from this process's own variables and lays the changes over them: a value sets or
// replaces, nullopt removes. The map leaves each name once in the result.
std::vector<std::string> mergedEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Split at the first equals sign, since a value may hold more of them: A=b=c is A with the
        // value b=c.
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until the
// spawn is done. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Leaves -1 behind, so closing twice does no harm and readUntil sees that the stream is over.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The mask of caught signals from /proc/<pid>/status.
unsigned long long caughtSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    // No such line, as when the process is gone, counts as no signal caught.
    return 0;
}

}  // namespace

namespace {

// vexa-meeting writes nothing but event lines on standard output, except when it is asked for
// its help or version.
bool writesEvents(const std::string& program, const std::vector<std::string>& arguments) {
    if (std::filesystem::path(program).filename() != "vexa-meeting") return false;
    if (!arguments.empty() && arguments[0] == "--version") return false;
    const bool command = !arguments.empty() && (arguments[0] == "record" || arguments[0] == "merge");
    // Past the first argument a help flag counts only after record or merge: "record x --help"
    // writes no events, while "x --help" is still held to them.
    for (std::size_t i = 0; i < arguments.size() && (i == 0 || command); ++i) {
        if (arguments[i] == "--help" || arguments[i] == "-h") return false;
    }
    return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const Options& options,
                           const std::string& workingDirectory)
    : eventsOnOutput_(writesEvents(program, options.arguments)) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipes' original descriptors out of the child, which gets only the
    // copies made by dup2. Holding the write end of its own input, it would never see that input
    // end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    if (options.outputPipeBytes && ::fcntl(out[0], F_SETPIPE_SZ, *options.outputPipeBytes) < 0) {
        ADD_FAILURE() << "F_SETPIPE_SZ: " << std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }

    // The child starts as from a shell: every signal at its default, none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn ignores both signal sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    auto envp = mergedEnvironment(options.environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    const int result = posix_spawn(&pid_, program.c_str(), &actions, &attributes,
                                   argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Only the parent's ends are kept. With its copy of a write end still open, reading that
    // stream would never come to an end.
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (result != 0) {
        // Marks that there is no child, so the destructor neither kills nor waits. posix_spawn
        // returns its error number, hence `result` and not errno below.
        pid_ = -1;
        ADD_FAILURE() << "posix_spawn " << program << ": " << std::strerror(result);
    }
}

ChildProcess::~ChildProcess() {
    // Once the status is known the child has been reaped, and its pid may belong to another
    // process.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeFd(input_);
    closeFd(output_);
    closeFd(error_);
}

void ChildProcess::write(std::string_view bytes) {
    while (!bytes.empty()) {
        // A pipe may take only part of the bytes; the loop goes on with the rest.
        const auto written = ::write(input_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            ADD_FAILURE() << "write to child: " << std::strerror(errno);
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ChildProcess::closeInput() { closeFd(input_); }
void ChildProcess::closeOutput() { closeFd(output_); }
void ChildProcess::signal(int signo) { ::kill(pid_, signo); }

bool ChildProcess::waitUntilCatching(std::vector<int> signals, std::chrono::milliseconds limit) {
    unsigned long long wanted = 0;
    // Signal n is bit n - 1 of the mask: SIGINT (2) gives 0x2 and SIGTERM (15) 0x4000, together
    // 0x4002.
    for (const int signo : signals) wanted |= 1ULL << (signo - 1);
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if ((caughtSignals(pid_) & wanted) == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The limit covers the whole call, not each read. The condition is tried before reading, so what
// earlier calls left in the buffer can satisfy it at once.
std::string ChildProcess::readUntil(int& fd, std::string& buffer, std::chrono::milliseconds limit,
                                   const std::function<bool(const std::string&)>& enough,
                                   bool failAtLimit) {
    const auto deadline = Clock::now() + limit;
    while (fd >= 0 && !enough(buffer)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            if (failAtLimit) ADD_FAILURE() << "timed out reading from the child; got: " << buffer;
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadline is checked.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const auto count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            closeFd(fd);
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(count));
        // Only whole lines are checked, each once. After "{a}\n{b" the first four characters are
        // checked and checkedOutput_ is 4; the rest waits for its own line end.
        if (&buffer == &outputBuffer_ && eventsOnOutput_) {
            const auto lastLineEnd = buffer.rfind('\n');
            if (lastLineEnd != std::string::npos && lastLineEnd >= checkedOutput_) {
                expectDescribedEvents(
                    buffer.substr(checkedOutput_, lastLineEnd + 1 - checkedOutput_));
                checkedOutput_ = lastLineEnd + 1;
            }
        }
    }
    return buffer;
}

std::string ChildProcess::readOutput(std::chrono::milliseconds limit) {
    return readUntil(output_, outputBuffer_, limit, [](const std::string&) { return false; });
}

std::string ChildProcess::readLines(std::size_t count, std::chrono::milliseconds limit) {
    // Counts lines since the child started, not since the last call, because the output buffer is
    // never emptied.
    return readUntil(output_, outputBuffer_, limit, [count](const std::string& buffer) {
        return static_cast<std::size_t>(std::count(buffer.begin(), buffer.end(), '\n')) >= count;
    });
}

std::string ChildProcess::readOutputUntil(const std::function<bool(const std::string&)>& enough,
                                          std::chrono::milliseconds limit) {
    return readUntil(output_, outputBuffer_, limit, enough);
}

std::string ChildProcess::readFor(std::chrono::milliseconds span) {
    // Running out of time is the normal end here, so it is no failure.
    return readUntil(output_, outputBuffer_, span, [](const std::string&) { return false; },
                     false);
}

std::string ChildProcess::readUntilContains(const std::string& text,
                                            std::chrono::milliseconds limit) {
    return readUntil(output_, outputBuffer_, limit, [&text](const std::string& buffer) {
        return buffer.find(text) != std::string::npos;
    });
}

std::string ChildProcess::readError(std::chrono::milliseconds limit) {
    return readUntil(error_, errorBuffer_, limit, [](const std::string&) { return false; });
}

std::string ChildProcess::readErrorLine(std::chrono::milliseconds limit) {
    readUntil(error_, errorBuffer_, limit, [](const std::string& buffer) {
        return buffer.find('\n') != std::string::npos;
    });
    const auto end = errorBuffer_.find('\n');
    std::string line = errorBuffer_.substr(0, end);
    // Takes the line and its end out of the buffer, so the next call gives the next line. Without
    // a line end, everything left was returned and the buffer is emptied.
    errorBuffer_.erase(0, end == std::string::npos ? end : end + 1);
    return line;
}

ExitStatus ChildProcess::wait(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so later calls answer from the stored status.
    if (status_) return *status_;
    const auto deadline = Clock::now() + limit;
    int raw = 0;
    for (;;) {
        // Asks without blocking, so that the deadline can be kept.
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) break;
        if (Clock::now() >= deadline) {
            ADD_FAILURE() << "the child did not end in time";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ExitStatus status;
    status.exited = WIFEXITED(raw);
    status.code = status.exited ? WEXITSTATUS(raw) : -1;
    status.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    status_ = status;
    return status;
}

}  // namespace vexa::testing
