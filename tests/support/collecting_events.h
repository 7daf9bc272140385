#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "meeting/host/event_stream.h"
#include "support/event_schema.h"

namespace vexa::testing {

// Keeps every event line, from any thread, for the test to read back.
class CollectingEvents final : public meeting::EventSink {
public:
    // Every event is checked against the events' schema as it comes.
    void emit(const meeting::Event& event) override {
        auto line = meeting::eventLine(event);
        expectDescribedEvents(line);
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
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
    // What is said to the host: the lines that are neither `level` nor `part` events.
    std::vector<std::string> saying() const {
        std::vector<std::string> out;
        for (const auto& line : withoutLevels()) {
            if (line.find("\"type\":\"part\"") == std::string::npos) out.push_back(line);
        }
        return out;
    }
    // The `part` events.
    std::vector<std::string> parts() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) {
            if (line.starts_with("{\"type\":\"part\"")) out.push_back(line);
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

inline std::string noteLine(std::string_view code, const std::string& text) {
    return "{\"type\":\"note\",\"text\":\"" + text + "\",\"code\":\"" + std::string(code) + "\"}\n";
}

inline std::string errorLine(std::string_view code, const std::string& message) {
    return "{\"type\":\"error\",\"message\":\"" + message + "\",\"code\":\"" + std::string(code) +
           "\"}\n";
}

}  // namespace vexa::testing
