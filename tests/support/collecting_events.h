#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "meeting/host/event_stream.h"

namespace vexa::testing {

// Keeps every event line, from any thread, for the test to read back.
class CollectingEvents final : public meeting::EventSink {
public:
    void emit(const meeting::Event& event) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(meeting::eventLine(event));
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lines that are not `level` events, which come with every buffer.
    std::vector<std::string> withoutLevels() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.find("\"type\":\"level\"") == std::string::npos) out.push_back(line);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::string noteLine(const std::string& text) {
    return "{\"type\":\"note\",\"text\":\"" + text + "\"}\n";
}

inline std::string errorLine(const std::string& message) {
    return "{\"type\":\"error\",\"message\":\"" + message + "\"}\n";
}

}  // namespace vexa::testing
