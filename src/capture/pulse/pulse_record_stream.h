#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/audio_format.h"
#include "capture/pulse/pulse_client.h"

namespace vexa::capture {

// A record stream of 32-bit float samples from one named source. It is pinned to that source
// (the server may not move it elsewhere): when the device goes, the stream fails and its owner
// decides what to do. Create and destroy it with the client's lock held; the handlers run on the
// client's loop thread. Every block comes with the time its first frame was at the device, from
// the server's timing (for a monitor, when the output plays it), once the server gave it.
class PulseRecordStream {
public:
    struct Handlers {
        std::function<void(const float* samples, std::size_t frames,
                           std::optional<audio::CaptureTime> at)>
            data;
        std::function<void()> lost;   // the stream failed while the connection is fine
        std::function<void()> moved;  // the server moved the stream to another source
    };

    // Waits, within the time limit, until the server delivers; the error otherwise.
    static Result<std::unique_ptr<PulseRecordStream>> open(PulseClient& client,
                                                           const std::string& source,
                                                           const std::string& streamName,
                                                           const pa_sample_spec& spec,
                                                           std::size_t fragmentFrames,
                                                           Handlers handlers);
    // The same without waiting, for a thread that must not wait (the loop's own): data comes
    // once the server has set the stream up; a stream the server refuses just never delivers.
    static Result<std::unique_ptr<PulseRecordStream>> connect(PulseClient& client,
                                                              const std::string& source,
                                                              const std::string& streamName,
                                                              const pa_sample_spec& spec,
                                                              std::size_t fragmentFrames,
                                                              Handlers handlers);
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Lock held: hands the data handler what has already arrived and not been read yet, as the
    // read callback would have done a moment later.
    void readAvailable() { onRead(stream_, 0, this); }
    // Lock held: hands the data handler everything the source had captured when called, also
    // what still waited in the device or the server for a whole fragment, waiting for it at most
    // `limit`. False when the stream failed or the time ran out first (what came is handed on).
    bool readCaptured(std::chrono::milliseconds limit);

    // Readable from any thread without the lock.
    bool healthy() const { return healthy_.load(); }
    std::uint32_t sourceIndex() const { return sourceIndex_; }

private:
    PulseRecordStream(PulseClient& client, pa_stream* stream, Handlers handlers,
                      const pa_sample_spec& spec)
        : client_(client),
          stream_(stream),
          handlers_(std::move(handlers)),
          frameBytes_(pa_frame_size(&spec)),
          rate_(spec.rate) {}
    // Loop thread: when the frame at our read index was at the device, and the same as the
    // reads' timeline follows it.
    std::optional<audio::CaptureTime> readIndexTime() const;
    std::optional<audio::CaptureTime> timeOfNextRead() const;
    std::optional<audio::CaptureTime> later(std::optional<audio::CaptureTime> time,
                                            std::size_t frames) const {
        if (!time) return time;
        return audio::framesLater(*time, static_cast<double>(frames), rate_);
    }
    static constexpr std::chrono::milliseconds timingJump{50};
    static constexpr int timingSmoothing = 16;  // reads
    bool timedWhileRunning();
    static void onState(pa_stream* stream, void* self);
    static void onRead(pa_stream* stream, std::size_t, void* self);
    static void onMoved(pa_stream* stream, void* self);

    PulseClient& client_;
    pa_stream* stream_;
    Handlers handlers_;
    std::size_t frameBytes_;
    double rate_;
    std::optional<audio::CaptureTime> next_;  // where the reads' timeline has reached
    bool timedWhileRunning_ = false;
    pa_operation* timingAsked_ = nullptr;
    std::int64_t readBytes_ = 0;  // where the reads have reached in the stream, holes included
    std::uint32_t sourceIndex_ = PA_INVALID_INDEX;
    std::atomic<bool> healthy_{false};
};

}  // namespace vexa::capture
