#pragma once

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vexa::testing {

// Runs a shell command and returns what it printed on standard output.
inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return out;
}

// What a shell command printed, read as 32-bit float samples.
inline std::vector<float> floatsFromCommand(const std::string& command) {
    const auto bytes = commandOutput(command);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

inline std::string shellQuoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The first audio stream's fields as ffprobe, an independent reader, sees them.
inline std::map<std::string, std::string> probeAudioStream(const std::filesystem::path& path) {
    const auto text = commandOutput("ffprobe -v error -select_streams a:0 -show_streams " +
                                    shellQuoted(path) + " 2>/dev/null");
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const auto line = text.substr(start, end - start);
        if (const auto equals = line.find('='); equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return fields;
}

// The file decoded by ffmpeg to 16 kHz mono float samples.
inline std::vector<float> decodeWithFfmpeg(const std::filesystem::path& path) {
    return floatsFromCommand("ffmpeg -v error -i " + shellQuoted(path) +
                             " -f f32le -ac 1 -ar 16000 - 2>/dev/null");
}

}  // namespace vexa::testing
