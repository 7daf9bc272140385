#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "audio/arrival_rate.h"
#include "audio/echo_path_tracker.h"
#include "audio/near_end_frames.h"
#include "audio/rate_matched_queue.h"
#include "audio/voice_processor.h"
#include "base/clock.h"
#include "base/error.h"

namespace vexa::audio {

// Pairs each 10 ms microphone frame with the far end the computer played meanwhile, for an echo
// canceller that works on such pairs. The far end is taken at the microphone's pace through a
// RateMatchedQueue: the output and the microphone run on two clocks, and a far end taken frame
// for frame would run dry or pile up, shifting the echo against it. Mono, 16 kHz, one thread.
//
// The far end's lumps come late by varying amounts, by a lump or two: a microphone frame waits
// for its far end while that flows, rather than find it short (the far end would then stop until
// its cushion was back, and the reference would stand against its echo where it never stood
// before). But no frame waits longer than a frame more than the microphone's lumps, nor for a far
// end that does not flow.
//
// The two ends' clocks differ: the far end is taken at the speed their ratio gives, learnt from
// when each end's samples arrive (see ArrivalRate), so that the reference does not slide against
// its echo while its level stays within the tolerance. A canceller's linear filter cannot follow
// a slide of a fraction of a sample a second. Until that ratio is known (after 20 s), and for
// what is left beyond the tolerance, the level steers as before. And where the canceller says
// where its filter holds the echo, a slide of it changes the far end's speed too: it shows sooner
// than the clocks' ratio, finer, and also where no arrival shows it; the ratio replaces that
// speed only where it surely differs from it, and from 1.
//
// Where the far end starts (at first, and after a stall) decides where the reference stands
// against its echo for as long as it flows. Microphone sound processed alone while it did not
// flow was heard while the far end that comes next was played: that much of its front is
// skipped, so that it starts where the microphone is, not a lump behind it, behind its echo.
class FarEndPairing {
public:
    // Processes one microphone frame with its far end (silence while there is none), appending
    // what it makes to `processed`. The far end's frame is scratch: it may be overwritten.
    using ProcessPair = std::function<std::optional<PlatformError>(
        const float* near, float* far, std::vector<float>& processed)>;

    explicit FarEndPairing(ProcessPair processPair);

    // Microphone frames that waited for this far end are processed now.
    std::optional<PlatformError> addFarEnd(const float* samples, std::size_t count,
                                           std::vector<float>& processed);
    std::optional<PlatformError> processNear(const float* samples, std::size_t count,
                                             std::vector<float>& processed);
    // The frames that waited go first, then what is held for an incomplete one, completed by
    // silence (see NearEndFrames), in order.
    std::optional<PlatformError> flush(std::vector<float>& processed);
    void timeArrivalsOn(const Clock& clock) { clock_ = &clock; }
    // Where the canceller's filter holds the echo now, in samples: while it slides, the far end's
    // speed is changed to hold it still (see EchoPathTracker). Says nothing of where it should be.
    void echoStandsAt(double position);

private:
    std::optional<PlatformError> waitForFarEnd(const float* near, std::vector<float>& processed);
    std::optional<PlatformError> processWaiting(std::vector<float>& processed, bool all);
    std::optional<PlatformError> processFrame(const float* near, std::vector<float>& processed);
    void skipWhatTheMicrophonePassed();
    double now() const;
    void learnTheClocksRatio(double arrived);

    ProcessPair processPair_;
    RateMatchedQueue far_;
    NearEndFrames near_;
    // Microphone frames waiting for their far end, oldest first: a few at most, so taking one
    // off the front moves little, and once grown the vector allocates no more.
    std::vector<float> waiting_;
    std::size_t waitLimit_;  // samples
    std::size_t largestLump_;  // of the microphone, samples
    // Microphone samples lately processed alone, at most a lump: the far end skips as much.
    std::size_t nearAlone_ = 0;
    // Each end's arrivals on the local clock: the far end's speed is learnt from their ratio.
    const Clock* clock_;
    ArrivalRate farArrivals_, nearArrivals_;
    double lastLearnt_ = 0;
    bool ratioTaken_ = false;
    // The echo's place in the filter, on the microphone's time (frames processed).
    EchoPathTracker echoPath_;
    std::size_t framesProcessed_ = 0;
    // Speed changes that held the echo still since the clocks' ratio was first taken: they stand
    // for what that ratio does not give, and stay on top of it.
    double echoPathChanges_ = 0;
    const NearEndFrames::ProcessFrame waitForFarEnd_;
    const NearEndFrames::ProcessFrame processAtOnce_;
};

// A voice processor whose microphone frames are paired with their far end as above: it says only
// how one frame is processed with its far end.
class PairedVoiceProcessor : public VoiceProcessor {
public:
    std::optional<PlatformError> addFarEnd(const float* samples, std::size_t count,
                                           std::vector<float>& processed) final {
        return counting(processed, [&] { return pairing_.addFarEnd(samples, count, processed); });
    }
    std::optional<PlatformError> processNear(const float* samples, std::size_t count,
                                             std::vector<float>& processed) final {
        given_ += count;
        return counting(processed,
                        [&] { return pairing_.processNear(samples, count, processed); });
    }
    std::optional<PlatformError> flush(std::vector<float>& processed) final {
        auto error = counting(processed, [&] {
            if (auto error = pairing_.flush(processed)) return error;
            return flushHeld(processed);
        });
        // The silence that completed the last frame comes out last: as many samples come out as
        // the microphone gave.
        const std::size_t silence =
            made_ > given_ ? std::min(made_ - given_, processed.size()) : 0;
        processed.resize(processed.size() - silence);
        made_ -= silence;
        return error;
    }
    void timeArrivalsOn(const Clock& clock) final { pairing_.timeArrivalsOn(clock); }

protected:
    // See FarEndPairing::ProcessPair.
    virtual std::optional<PlatformError> processPair(const float* near, float* far,
                                                     std::vector<float>& processed) = 0;
    // At the end, once every frame went through processPair: what the processor itself still
    // holds of them, as many samples as it holds.
    virtual std::optional<PlatformError> flushHeld(std::vector<float>&) { return std::nullopt; }
    FarEndPairing& pairing() { return pairing_; }

private:
    template <typename Work>
    std::optional<PlatformError> counting(const std::vector<float>& processed, Work work) {
        const std::size_t before = processed.size();
        auto error = work();
        made_ += processed.size() - before;
        return error;
    }

    std::size_t given_ = 0;  // microphone samples
    std::size_t made_ = 0;   // processed samples, with the silence that completed a last frame
    FarEndPairing pairing_{[this](const float* near, float* far, std::vector<float>& processed) {
        return processPair(near, far, processed);
    }};
};

}  // namespace vexa::audio
