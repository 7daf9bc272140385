#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "base/error.h"
#include "capture/pipewire/pipewire_connection.h"

namespace vexa::capture {

// A capture stream of 32-bit float samples from one node: a microphone, or what an output plays.
// It is pinned to that node (never moved elsewhere by the session manager): when the node goes,
// the stream fails and its owner decides what to do. Create and destroy it with the connection's
// lock held; the handlers run on the connection's loop thread. The graph hands over a quantum
// (about 21 ms) at a time on its realtime thread, which only copies it: the loop thread is woken
// once `latency` has gathered. What gathered comes with the time its first frame was at the
// device, from the graph's timing of the quantum it came in.
class PipeWireCaptureStream {
public:
    struct Options {
        std::string streamName;  // how the volume control shows it
        std::string target;      // the node's name
        bool ofOutput = false;   // what the output `target` plays, not a microphone
        std::uint32_t rate = 0;
        std::uint32_t channels = 1;
        std::chrono::milliseconds latency{20};  // how much sound a wake-up brings at most
    };
    struct Handlers {
        std::function<void(const float* samples, std::size_t frames, audio::CaptureTime at)> data;
        std::function<void()> failed;  // the stream failed, or its node went
    };

    static Result<std::unique_ptr<PipeWireCaptureStream>> connect(PipeWireConnection& connection,
                                                                  const Options& options,
                                                                  Handlers handlers);
    ~PipeWireCaptureStream();
    PipeWireCaptureStream(const PipeWireCaptureStream&) = delete;
    PipeWireCaptureStream& operator=(const PipeWireCaptureStream&) = delete;

    // Lock held, not on the loop thread: waits, within `limit`, until the session manager has
    // linked the stream and sound flows. False when it failed or the time ran out first.
    bool waitUntilFlowing(std::chrono::milliseconds limit = pipeWireTimeLimit);
    // Lock held: hands the data handler what has gathered, as the loop thread would have done
    // once there was enough.
    void deliverGathered();
    // False once the stream failed; readable from any thread without the lock.
    bool healthy() const { return healthy_.load(); }

private:
    PipeWireCaptureStream(PipeWireConnection& connection, Handlers handlers,
                          std::uint32_t channels, std::uint32_t rate, std::size_t wakeFrames,
                          std::size_t mostFrames)
        : connection_(connection),
          handlers_(std::move(handlers)),
          channels_(channels),
          rate_(rate),
          wakeSamples_(wakeFrames * channels),
          mostSamples_(mostFrames * channels) {}
    static void onProcess(void* self);
    // The graph's thread: when the first of `frames` just dequeued was at the device.
    audio::CaptureTime capturedAt(std::size_t frames) const;
    static void onGathered(void* self, std::uint64_t count);
    static void onState(void* self, pw_stream_state old, pw_stream_state state, const char*);

    PipeWireConnection& connection_;
    Handlers handlers_;
    std::uint32_t channels_;
    const double rate_;
    const std::size_t wakeSamples_;
    const std::size_t mostSamples_;  // ten seconds
    // Filled on the graph's thread, emptied on the loop thread.
    std::mutex gatheredMutex_;
    std::vector<float> gathered_;
    audio::CaptureTime gatheredAt_;  // of its first frame
    std::vector<float> delivering_;  // lock held
    spa_source* gatheredEvent_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    pw_stream_state state_ = PW_STREAM_STATE_CONNECTING;  // lock held
    std::atomic<bool> healthy_{true};
};

}  // namespace vexa::capture
