// vexa-mic: streams the voice-processed microphone to the host. Commands on standard input,
// framed 16 kHz 16-bit chunks on standard output, status lines on standard error.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "mic/commands.h"
#include "mic/mic.h"
#include "platform/dispatch/main_loop.h"
#include "platform/library_output.h"
#include "platform/line_reader.h"
#include "platform/write_all.h"

namespace {

void report(const std::string& line) { vexa::platform::writeAll(STDERR_FILENO, line + "\n"); }

}  // namespace

int main() {
    using namespace vexa;
    // Comes before the engine is made, because the host reads status lines from standard error.
    platform::silenceLibrariesOnStandardError();
    // Static storage lets the thread's lambda below use microphone without capturing it.
    static platform::MainLoop loop;
    static mic::Mic microphone(
        platform::makeCaptureEngine("vexa-mic"),
        {[](const std::string& bytes) { platform::writeAll(STDOUT_FILENO, bytes); }, report,
         [](int status) { std::_Exit(status); }});
    if (const auto failure = microphone.prepare()) {
        report("error " + *failure);
        // Ends the process at once, with no static destructors run; status 1 means preparation
        // failed, 2 a changed microphone, 0 the end of input.
        std::_Exit(1);
    }
    report("ready");
    // Reading blocks, so it gets its own thread, begun only after prepare() succeeded: start()
    // needs the tap and converter in place.
    std::thread([] {
        platform::LineReader lines(STDIN_FILENO);
        while (const auto line = lines.next()) {
            const auto command = mic::parseCommand(*line);
            // An unrecognised line is skipped without a reply.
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
