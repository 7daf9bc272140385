// vexa-mic: streams the voice-processed microphone to the host. Commands on standard input,
// framed 16 kHz 16-bit chunks on standard output, status lines on standard error.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/dispatch/main_loop.h"
#include "base/library_output.h"
#include "base/line_reader.h"
#include "base/write_all.h"
#include "mic/arguments.h"
#include "mic/commands.h"
#include "mic/mic.h"

namespace {

void report(const std::string& line) { vexa::writeAll(STDERR_FILENO, line + "\n"); }

}  // namespace

int main(int argc, char** argv) {
    using namespace vexa;
    silenceLibrariesOnStandardError();
    // A host that closes standard output is done listening: the process ends with status 0, as
    // at the end of its input, instead of dying of the signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    switch (const auto asked = mic::parseArguments(arguments); asked.kind) {
        case mic::Arguments::Kind::help:
            writeAll(STDOUT_FILENO, mic::helpText);
            std::_Exit(0);
        case mic::Arguments::Kind::version:
            writeAll(STDOUT_FILENO, "vexa-mic " VEXA_VERSION "\n");
            std::_Exit(0);
        case mic::Arguments::Kind::usageError:
            report("error " + asked.usageError);
            std::_Exit(1);
        case mic::Arguments::Kind::stream:
            break;
    }
    static MainLoop loop;
    static const std::string chosen = mic::chosenMicrophone(arguments, std::getenv("PULSE_SOURCE"));
    static mic::Mic microphone(capture::makeCaptureEngine("vexa-mic", chosen),
                               {[](const std::string& bytes) {
                                    if (!writeAll(STDOUT_FILENO, bytes) && errno == EPIPE)
                                        std::_Exit(0);
                                },
                                report, [](int status) { std::_Exit(status); }});
    if (const auto failure = microphone.prepare()) {
        report("error " + *failure);
        std::_Exit(1);
    }
    // Which microphone streams, before "ready": the host shows it, and knows when the chosen
    // one is missing.
    for (const auto& line : mic::microphoneLines(
             capture::makeAudioDevices("vexa-mic", loop, chosen)->askAndWait(), chosen)) {
        report(line);
    }
    report("ready");
    std::thread([] {
        LineReader lines(STDIN_FILENO);
        while (const auto line = lines.next()) {
            const auto command = mic::parseCommand(*line);
            if (!command) continue;
            if (command->kind == mic::MicCommand::Kind::start) {
                microphone.start(command->session);
            } else {
                microphone.stop();
            }
        }
        std::_Exit(0);
    }).detach();
    loop.run();
}
