/*
 * Plays the part of the outputs whose sound is tapped, and keeps one log of what was done to them.
 * Making, starting, stopping and releasing a tap each add an entry with the sink's id, so a test
 * can check the order across several taps. Living taps are listed by plain pointer, and deliver
 * passes the test's samples to a tap's block on the calling thread.
 */
#include "capture/fake/fake_monitor_tap.h"

#include <algorithm>

namespace vexa::capture::fake {

FakeOutputs::Factory FakeOutputs::factory() {
    return [this](const std::string& sinkUid) -> Result<std::unique_ptr<MonitorTap>> {
        // Logged before the failure check, so refused attempts show too, and before the lock,
        // because record takes the same mutex.
        record("make " + sinkUid);
        if (makeFailure) return tl::unexpected(*makeFailure);
        auto tap = std::make_unique<FakeMonitorTap>(*this, sinkUid);
        std::lock_guard lock(mutex_);
        taps_.push_back(tap.get());
        return tap;
    };
}

FakeMonitorTap* FakeOutputs::latest() const {
    std::lock_guard lock(mutex_);
    return taps_.empty() ? nullptr : taps_.back();
}

FakeMonitorTap* FakeOutputs::tapOf(const std::string& sinkUid) const {
    std::lock_guard lock(mutex_);
    const auto tap = std::find_if(taps_.begin(), taps_.end(),
                                  [&](FakeMonitorTap* tap) { return tap->sinkUid() == sinkUid; });
    // With two living taps on one sink, the one made first is found.
    return tap == taps_.end() ? nullptr : *tap;
}

std::vector<std::string> FakeOutputs::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void FakeOutputs::record(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
}

void FakeOutputs::forget(FakeMonitorTap* tap) {
    std::lock_guard lock(mutex_);
    taps_.erase(std::remove(taps_.begin(), taps_.end(), tap), taps_.end());
}

FakeMonitorTap::~FakeMonitorTap() {
    outputs_.record("release " + sinkUid_);
    outputs_.forget(this);
}

std::optional<PlatformError> FakeMonitorTap::start(Block block) {
    outputs_.record("start " + sinkUid_);
    // A failed start is logged but installs no block, so deliver goes on answering as it did
    // before.
    if (outputs_.startFailure) return outputs_.startFailure;
    std::lock_guard lock(delivering_);
    block_ = std::move(block);
    return std::nullopt;
}

void FakeMonitorTap::stop() {
    outputs_.record("stop " + sinkUid_);
    // deliver holds this lock while the block runs, so stop waits for a block in progress and none
    // runs after it returns. For the same reason, a block must not stop its own tap.
    std::lock_guard lock(delivering_);
    block_ = nullptr;
}

bool FakeMonitorTap::deliver(const std::vector<float>& interleaved,
                             std::optional<audio::CaptureTime> playedAt) {
    std::lock_guard lock(delivering_);
    if (!block_) return false;
    // At least 1, to keep the division below valid when the format has no channels. With two
    // channels, 960 samples make 480 frames.
    const auto channels = std::max<std::uint32_t>(outputs_.format.channels, 1);
    block_(audio::AudioBuffer{interleaved.data(), interleaved.size() / channels, channels,
                              playedAt});
    return true;
}

}  // namespace vexa::capture::fake
