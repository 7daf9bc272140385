#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/resampler.h"
#include "base/dispatch/serial_queue.h"
#include "capture/capture_engine.h"

namespace vexa::mic {

// The voice-processed microphone as 16 kHz 16-bit chunks, tagged with the host's stream number.
// Buffers arrive on the engine's capture thread; chunks are written only by the serial queue
// "vexa-mic.write", in capture order, so a slow reader never holds up the capture.
class Mic {
public:
    static constexpr std::size_t tapFrames = 1024;  // at 48 kHz; as long at other rates

    struct Outputs {
        std::function<void(const std::string& bytes)> writeChunk;  // on the write queue
        std::function<void(const std::string& line)> report;       // a status line
        std::function<void(int status)> exit;
    };

    Mic(std::unique_ptr<capture::CaptureEngine> engine, Outputs outputs);
    ~Mic();

    // Opens the microphone with voice processing; the engine is not started yet.
    std::optional<std::string> prepare();
    // From the command thread.
    void start(std::uint32_t session);
    void stop();

private:
    void process(const audio::AudioBuffer& buffer);  // capture thread
    void microphoneChanged();                           // any thread; ends the process

    std::unique_ptr<capture::CaptureEngine> engine_;
    Outputs outputs_;
    std::unique_ptr<audio::Resampler> converter_;
    std::mutex lock_;  // guards session_ only
    std::uint32_t session_ = 0;
    SerialQueue writeQueue_{"vexa-mic.write"};
};

}  // namespace vexa::mic
