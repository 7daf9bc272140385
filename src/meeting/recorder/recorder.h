#pragma once

#include <cstdint>
#include <filesystem>

#include "meeting/event_stream.h"

namespace vexa::meeting {

// The one recording of a `record` run. This first version captures no audio yet: it starts,
// and on a stop request reports what it wrote, which is nothing.
class Recorder {
public:
    static constexpr double sampleRate = 16000;

    Recorder(EventSink& events, std::filesystem::path dir, bool voiceProcessing,
             double partSeconds);

    // Main thread, once: returns with the recording running, or ends the process with status 1.
    void start();
    // Main thread: emits `stopped` and ends the process with status 0. Later calls, which find
    // the finish under way, do nothing.
    void finish();

    std::int64_t partFrames() const { return partFrames_; }
    std::int64_t partIndex() const { return partIndex_; }

private:
    EventSink& events_;
    const std::filesystem::path dir_;
    const bool voiceProcessing_;
    const std::int64_t partFrames_;
    std::int64_t partIndex_ = 0;
    std::int64_t closedFrames_ = 0;
    std::int64_t framesInPart_ = 0;
    std::int64_t partsWritten_ = 0;
    bool stopping_ = false;
};

}  // namespace vexa::meeting
