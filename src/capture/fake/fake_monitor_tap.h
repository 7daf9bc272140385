#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "capture/monitor_tap.h"

namespace vexa::capture::fake {

class FakeMonitorTap;

// The taps of the outputs, as a test wants them: their format, how making or starting one fails,
// and a log of what the code did with them, in order.
class FakeOutputs {
public:
    TapFormat format{48000, 2, 32, true};
    std::optional<PlatformError> makeFailure;
    std::optional<PlatformError> startFailure;

    using Factory = std::function<Result<std::unique_ptr<MonitorTap>>(const std::string& sinkUid)>;
    Factory factory();

    FakeMonitorTap* latest() const;
    // The live tap of output `sinkUid`, if there is one.
    FakeMonitorTap* tapOf(const std::string& sinkUid) const;
    std::vector<std::string> log() const;

private:
    friend class FakeMonitorTap;
    void record(std::string entry);
    void forget(FakeMonitorTap* tap);

    mutable std::mutex mutex_;
    std::vector<FakeMonitorTap*> taps_;
    std::vector<std::string> log_;
};

// A tap whose I/O thread is the test: deliver() calls the block on the calling thread, and stop()
// waits for a delivery in progress, as the real tap does.
class FakeMonitorTap final : public MonitorTap {
public:
    FakeMonitorTap(FakeOutputs& outputs, std::string sinkUid)
        : outputs_(outputs), sinkUid_(std::move(sinkUid)) {}
    ~FakeMonitorTap() override;

    TapFormat format() const override { return outputs_.format; }
    std::optional<PlatformError> start(Block block) override;
    void stop() override;
    bool alive() const override { return !dead_; }

    // The stream dies under the tap, as when its output is unloaded or the server goes away.
    void die() { dead_ = true; }
    // Answers whether the block received it.
    bool deliver(const std::vector<float>& interleaved,
                 std::optional<audio::CaptureTime> playedAt = std::nullopt);
    const std::string& sinkUid() const { return sinkUid_; }

private:
    FakeOutputs& outputs_;
    std::string sinkUid_;
    std::mutex delivering_;
    Block block_;
    std::atomic<bool> dead_{false};
};

}  // namespace vexa::capture::fake
