#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::testing {

struct ExitStatus {
    bool exited = false;  // ended through exit(); otherwise killed by `signal`
    int code = -1;
    int signal = 0;
};

// A program started as the host starts it: pipes on its three standard streams, the test's
// environment with some variables set or removed, and default signal dispositions. The
// destructor kills and reaps a child that is still running, so a failing test leaves nothing.
// Every line vexa-meeting writes on standard output is checked against the events' schema as it
// is read (docs/events.schema.json), so no test sees an event the schema does not describe.
class ChildProcess {
public:
    struct Options {
        using Environment = std::map<std::string, std::optional<std::string>>;
        std::vector<std::string> arguments;
        Environment environment;  // added to the test's own; nullopt removes a variable
        // The capacity of the standard output pipe (F_SETPIPE_SZ), to make a stalled host's
        // pipe fill within seconds; the system's default when absent.
        std::optional<int> outputPipeBytes = std::nullopt;
    };

    // `workingDirectory`: the test's own when empty.
    ChildProcess(const std::string& program, const Options& options,
                 const std::string& workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int errorFd() const { return error_; }  // for reading status lines one at a time
    int outputFd() const { return output_; }  // the host's end of standard output

    void write(std::string_view bytes);
    void closeInput();
    void closeOutput();  // the host stops reading standard output
    void signal(int signo);

    // Blocks until the child catches every signal in `signals` (its handlers are installed),
    // so that a signal sent afterwards cannot take the default action.
    bool waitUntilCatching(std::vector<int> signals, std::chrono::milliseconds limit);

    // Reads standard output until it closes; fails the test past `limit`.
    std::string readOutput(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Reads standard output until it holds `count` lines (or closes); fails the test past `limit`.
    std::string readLines(std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Reads standard output until `enough` says so of all that was read (or it closes); fails
    // the test past `limit`.
    std::string readOutputUntil(const std::function<bool(const std::string&)>& enough,
                                std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Reads whatever standard output brings during `span`; answers all that was read so far.
    std::string readFor(std::chrono::milliseconds span);
    // Reads standard output until it holds `text` (or closes); fails the test past `limit`.
    std::string readUntilContains(const std::string& text,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20));
    std::string readError(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The next line of standard error, without its newline (what is left, at its end); fails
    // the test past `limit`.
    std::string readErrorLine(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Waits for the end of the child; kills it and fails the test past `limit`.
    ExitStatus wait(std::chrono::milliseconds limit = std::chrono::seconds(20));

private:
    std::string readUntil(int& fd, std::string& buffer, std::chrono::milliseconds limit,
                          const std::function<bool(const std::string&)>& enough,
                          bool failAtLimit = true);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string outputBuffer_;
    bool eventsOnOutput_ = false;  // vexa-meeting, not asked for its help or version
    std::size_t checkedOutput_ = 0;  // where the lines not checked against the schema start
    std::string errorBuffer_;
    std::optional<ExitStatus> status_;
};

}  // namespace vexa::testing
