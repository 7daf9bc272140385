#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "meeting/computer/computer_queue.h"

namespace vexa::meeting {

// The computer's sound as its tap hands it over, waiting for the writer. The tap's thread adds to
// it under a lock and wakes no one: the writer takes everything before it mixes a microphone
// buffer, which wakes it anyway. Handed over block by block, the computer's sound woke the writer
// three or four times as often as the microphone did, and every wakeup cost more than the mixing.
class ComputerInbox {
public:
    // While the microphone delivers, the inbox never holds more than a tap buffer or two; this
    // much means it stalled, and the writer is woken to take the sound, which the queue then
    // trims as it does any backlog.
    static constexpr std::size_t wakeAt = 8000;  // 0.5 s at 16 kHz

    // Any thread. Answers whether the writer should be woken to take what waits.
    bool add(const std::vector<float>& samples);
    // Writer queue: everything waiting goes to `queue`, oldest first.
    void moveInto(ComputerQueue& queue);

private:
    std::mutex mutex_;
    std::vector<float> waiting_;
    std::vector<float> taking_;  // the writer's, kept for its capacity
};

}  // namespace vexa::meeting
