#include "meeting/recorder/recorder.h"

#include <cstdlib>

#include "meeting/json.h"
#include "meeting/part_names.h"

namespace vexa::meeting {

Recorder::Recorder(EventSink& events, std::filesystem::path dir, bool voiceProcessing,
                   double partSeconds)
    : events_(events),
      dir_(std::move(dir)),
      voiceProcessing_(voiceProcessing),
      // Truncated toward zero: 0.5 s gives 8000 frames, 0.00001 s gives 0.
      partFrames_(static_cast<std::int64_t>(partSeconds * sampleRate)) {
    // Numbering continues after the highest part already in the folder; gaps are not refilled.
    const auto existing = parts(dir_);
    if (!existing.empty()) partIndex_ = existing.back().number;
}

void Recorder::start() {}

void Recorder::finish() {
    if (stopping_) return;
    stopping_ = true;
    const auto frames = closedFrames_ + framesInPart_;
    events_.emit({{"type", json("stopped")},
                  {"seconds", json(static_cast<double>(frames) / sampleRate, 2)},
                  {"parts", std::to_string(partsWritten_)}});
    std::_Exit(0);
}

}  // namespace vexa::meeting
