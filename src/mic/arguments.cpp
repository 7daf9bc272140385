/*
 * Turns the command line into a single verdict, and the default devices into status lines for the
 * host. The scan runs left to right and stops at the first deciding argument: "--version --help"
 * gives version. Printing and exiting are left to main.
 */
#include "mic/arguments.h"

#include "base/option_value.h"

namespace vexa::mic {

Arguments parseArguments(const std::vector<std::string>& arguments) {
    if (!arguments.empty() && arguments[0] == "-h") return {Arguments::Kind::help, {}};
    for (const auto& argument : arguments) {
        if (!argument.starts_with("--")) continue;
        if (argument == "--help") return {Arguments::Kind::help, {}};
        if (argument == "--version") return {Arguments::Kind::version, {}};
        const auto verdict = matchOption(argument, {"--microfono=", "--help", "--version"});
        if (verdict.match == OptionMatch::lookalike) {
            // An option that takes a value has a name ending in "=", so the hint adds NOMBRE:
            // "¿--microfono=NOMBRE?".
            return {Arguments::Kind::usageError,
                    "no conoce la opción " + argument + " (¿" + std::string(verdict.nearest) +
                        (verdict.nearest.ends_with('=') ? "NOMBRE" : "") + "?)"};
        }
    }
    return {};
}

std::vector<std::string> microphoneLines(const capture::DefaultDevices& devices,
                                         const std::string& chosen) {
    // Unknown devices give no lines, rather than a claim that there is no microphone.
    if (!devices.known) return {};
    std::vector<std::string> lines;
    const auto& input = devices.input;
    lines.push_back("microfono " + (input ? input->name.value_or("sin nombre") : "ninguno"));
    // An input without a name can match by uid only.
    if (!chosen.empty() && !(input && (input->uid == chosen || input->name == chosen))) {
        lines.push_back("aviso no encuentra el micrófono elegido (" + chosen +
                        "): transmite el predeterminado hasta que aparezca");
    }
    return lines;
}

}  // namespace vexa::mic
