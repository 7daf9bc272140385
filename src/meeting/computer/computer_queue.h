#pragma once

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "audio/audio_format.h"
#include "audio/rate_matched_queue.h"

namespace vexa::meeting {

// One tap's sound, as the computer's sound is gathered from every output recorded: each output
// plays on a device clock of its own, and a new tap on the same device starts from nothing.
using ComputerSource = std::uint64_t;

// The computer's own sound waiting to be mixed into the microphone, at audio::speechRate, mono,
// one flow per source. A flow starts only once a cushion beyond a whole microphone buffer has
// built up, and stops as soon as a buffer cannot be covered. In between, its sound is taken at
// the pace of the microphone's clock, not the output's: the two devices' crystals differ, and
// taken sample for sample the cushion would drain (gaps in the other side's voice) or grow (its
// delay sliding later and later). Each flow learns its own clock from nothing, so a new tap
// never chases what was learnt of another. A new flow begins with its cushion of silence, so
// that a tap made anew (another output, a moved stream) is heard as soon as it covers a buffer,
// at the cushion's delay, as if the old tap had gone on into it.
//
// Sound that comes with the time it played is placed by time instead, when the microphone's
// buffers say when they were heard: each take gives what played while the microphone heard the
// buffer, as the microphone would have heard it with no room between it and the speakers, and
// the pace holds it there. So where the other side stands in the mix is the same in every
// meeting, whatever the flows held when taking started, and a new tap lands where the old one
// stood. Writer queue only.
class ComputerQueue {
public:
    static constexpr std::size_t margin = 2400;  // 0.15 s
    static constexpr std::size_t limit = audio::speechRate;  // 1 s
    // The computer's sound may come up to 20 ms earlier or later against the microphone before
    // its pace is changed: a shift that small goes unnoticed, while chasing it bends the sound's
    // pitch for seconds at a time.
    static constexpr std::size_t tolerance = 320;

    ComputerQueue();
    ~ComputerQueue();

    // New sound at the end of `source`'s flow, which is made with its first sound. Past a second
    // of backlog only the newest 0.15 s are kept: the pace follows the clocks, so only a stall of
    // the microphone's path (an engine restart, the writer off) gets this far, and then the old
    // sound is no use.
    void receive(ComputerSource source, const std::vector<float>& samples,
                 std::optional<audio::CaptureTime> playedAt = std::nullopt);
    // Nothing more comes from `source`: what its flowing flow left is taken without waiting for
    // a cushion, then the flow goes; a flow not flowing goes at once.
    void end(ComputerSource source);
    // The sound of every flow, summed and clamped to [-1, 1], into `out`: `count` samples, silence
    // where no flow covers them; for microphone samples heard from `heardAt` on, when known.
    void take(float* out, std::size_t count,
              std::optional<audio::CaptureTime> heardAt = std::nullopt);
    // Adds take()'s sound to `samples` in place, clamped to [-1, 1].
    void mixInto(float* samples, std::size_t count,
                 std::optional<audio::CaptureTime> heardAt = std::nullopt);
    // Whether every flow placed by time that still delivers has the sound for `count` microphone
    // samples heard from `heardAt` on. A flow whose newest sound is more than `stalledAfter`
    // older than that is not waited for: its tap stalled.
    bool covers(audio::CaptureTime heardAt, std::size_t count) const;
    static constexpr std::chrono::milliseconds stalledAfter{500};

    // The microphone's times start anew (another microphone, a rebuilt engine): every flow is
    // placed again by them at the next take.
    void placeAnew();

    // Samples queued in every flow.
    std::size_t size() const;
    // Whether any flow is being taken from.
    bool flowing() const;
    std::size_t flows() const { return flows_.size(); }

private:
    struct Flow;
    Flow& flowOf(ComputerSource source);

    std::vector<std::unique_ptr<Flow>> flows_;
    std::vector<float> taken_, computer_;
};

}  // namespace vexa::meeting
