#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "meeting/computer/computer_queue.h"

namespace vexa::meeting {

// The computer's sound as its taps hand it over, waiting for the writer. A tap's thread adds to
// it under a lock and wakes no one: the writer takes everything before it mixes a microphone
// buffer, which wakes it anyway. Handed over block by block, the computer's sound woke the writer
// three or four times as often as the microphone did, and every wakeup cost more than the mixing.
class ComputerInbox {
public:
    // While the microphone delivers, the inbox never holds more than a tap buffer or two per
    // source; this much means it stalled, and the writer is woken to take the sound, which the
    // queue then trims as it does any backlog.
    static constexpr std::size_t wakeAt = 8000;  // 0.5 s at 16 kHz

    // Any thread. Answers whether the writer should be woken to take what waits.
    // Sound with the time it played keeps its own batch, and its time.
    bool add(ComputerSource source, const std::vector<float>& samples,
             std::optional<audio::CaptureTime> playedAt = std::nullopt);
    // Any thread, once `source` delivers no more: its end reaches the queue after its sound.
    void end(ComputerSource source);
    // Writer queue: everything waiting goes to `queue`, oldest first.
    void moveInto(ComputerQueue& queue);

private:
    struct Batch {
        ComputerSource source;
        std::vector<float> samples;
        bool ended = false;
        std::optional<audio::CaptureTime> playedAt = std::nullopt;
    };

    std::mutex mutex_;
    std::vector<Batch> waiting_;
    std::size_t waitingSamples_ = 0;
    std::vector<Batch> taking_;  // the writer's
};

}  // namespace vexa::meeting
