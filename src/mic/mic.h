#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/capture_engine.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/resampler.h"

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

    Mic(std::unique_ptr<platform::CaptureEngine> engine, Outputs outputs);
    ~Mic();

    // Opens the microphone with voice processing; the engine is not started yet.
    std::optional<std::string> prepare();
    // From the command thread.
    void start(std::uint32_t session);
    void stop();

private:
    void process(const platform::AudioBuffer& buffer);  // capture thread

    std::unique_ptr<platform::CaptureEngine> engine_;
    Outputs outputs_;
    std::unique_ptr<platform::Resampler> converter_;
    std::mutex lock_;  // guards session_ only
    std::uint32_t session_ = 0;
    platform::SerialQueue writeQueue_{"vexa-mic.write"};
};

}  // namespace vexa::mic
