#include <atomic>

#include "capture/pulse/pulse_backend.h"
#include "capture/pulse/pulse_client.h"
#include "capture/pulse/pulse_record_stream.h"

namespace vexa::capture {
namespace {

// A record stream on a sink's monitor, at the sink's own rate and channel count, in 32-bit float,
// in 100 ms fragments: the computer's sound waits in the recorder's queue behind a cushion of
// 150 ms anyway, and every fragment costs a wake-up here and in the server.
// Blocks arrive on the connection's loop thread; holding the loop's lock while the stream goes
// is what guarantees that no block is being delivered and none will be.
class PulseMonitorTap final : public MonitorTap {
public:
    PulseMonitorTap(std::unique_ptr<PulseClient> client, SinkDetails sink, std::string streamName)
        : client_(std::move(client)),
          sink_(std::move(sink)),
          streamName_(std::move(streamName)),
          rate_(sink_.spec.rate) {
        PulseClient::Lock lock(*client_);
        watch();
    }

    ~PulseMonitorTap() override { stop(); }

    // The sink's format as the server last told it, so that a change of its rate shows; rate 0
    // once the sink is gone. Answered without asking, so that the caller never waits for a
    // server that hangs: what the server says of the sink reaches us by its events. Blocks are
    // delivered as 32-bit float whatever the sink's own samples.
    TapFormat format() const override {
        return {static_cast<double>(rate_.load()), sink_.spec.channels, 32, true};
    }

    std::optional<PlatformError> start(Block block) override {
        PulseClient::Lock lock(*client_);
        block_ = std::move(block);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sink_.spec.rate, sink_.spec.channels};
        const std::uint32_t channels = sink_.spec.channels;
        auto stream = PulseRecordStream::open(
            *client_, sink_.monitorSource, streamName_, spec, spec.rate / 10,
            {[this, channels](const float* samples, std::size_t frames,
                    std::optional<audio::CaptureTime> at) {
                 if (block_) block_(audio::AudioBuffer{samples, frames, channels, at});
             },
             nullptr, nullptr});
        if (!stream) {
            stream_.reset();
            return stream.error();
        }
        stream_ = std::move(*stream);
        watchedSource_ = stream_->sourceIndex();
        sourceGone_ = false;
        return std::nullopt;
    }

    bool alive() const override {
        return stream_ && stream_->healthy() && !client_->lost() && !sourceGone_;
    }

    void stop() override {
        PulseClient::Lock lock(*client_);
        stream_.reset();
        block_ = nullptr;
    }

private:
    // Lock held. An output unloaded and loaded again under the same name has a new monitor:
    // ours is removed, and a stream pinned to it can never deliver again, whether or not the
    // server tells the stream itself. Any change of a sink may be one of the rate of ours.
    void watch() {
        client_->subscribe([this](pa_subscription_event_type_t type, std::uint32_t index) {
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_REMOVE &&
                index == watchedSource_) {
                sourceGone_ = true;
            } else if (facility == PA_SUBSCRIPTION_EVENT_SINK) {
                client_->querySink(sink_.name, [this](std::optional<SinkDetails> sink) {
                    rate_ = sink ? sink->spec.rate : 0;
                });
            }
        });
    }

    std::unique_ptr<PulseClient> client_;
    SinkDetails sink_;
    std::string streamName_;
    Block block_;
    std::unique_ptr<PulseRecordStream> stream_;
    std::uint32_t watchedSource_ = PA_INVALID_INDEX;  // lock held
    std::atomic<bool> sourceGone_{false};
    std::atomic<std::uint32_t> rate_;
};

}  // namespace

Result<std::unique_ptr<MonitorTap>> makePulseMonitorTap(const std::string& applicationName,
                                                        const std::string& sinkUid,
                                                        const std::string& streamName) {
    auto client = PulseClient::connect(applicationName);
    if (!client) return tl::unexpected(client.error());
    auto sink = (*client)->sink(sinkUid);
    if (!sink || sink->monitorSource.empty()) return tl::unexpected(pulseError(PA_ERR_NOENTITY));
    return std::make_unique<PulseMonitorTap>(std::move(*client), std::move(*sink), streamName);
}

}  // namespace vexa::capture
