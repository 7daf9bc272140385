#include <atomic>

#include "capture/pipewire/pipewire_backend.h"
#include "capture/pipewire/pipewire_capture_stream.h"
#include "capture/pipewire/pipewire_connection.h"

namespace vexa::capture {
namespace {

// What an output plays, on a connection of its own, in the output's own format (stereo and the
// processor's rate while it has not told one): the resampling and the mix down to one channel
// are the recorder's, as on every server. In
// 100 ms blocks: the computer's sound waits in the recorder's queue behind a cushion of 150 ms
// anyway, and every block costs a wake-up here and in the graph. Holding the connection's lock
// while the stream goes is what guarantees that no block is being delivered and none will be.
class PipeWireMonitorTap final : public MonitorTap {
public:
    PipeWireMonitorTap(std::unique_ptr<PipeWireConnection> connection, GraphNode sink,
                       std::string streamName)
        : connection_(std::move(connection)),
          sink_(std::move(sink)),
          streamName_(std::move(streamName)),
          rate_(sink_.rate),
          channels_(sink_.channels > 0 ? sink_.channels : 2) {
        if (rate_ == 0) rate_ = audio::speechRate;
        PipeWireConnection::Lock lock(*connection_);
        connection_->onChange([this] { onGraphChange(); });
    }

    ~PipeWireMonitorTap() override {
        stop();
        PipeWireConnection::Lock lock(*connection_);
        connection_->onChange(nullptr);
    }

    // The format of the output of our name as the graph last told it, so that a change of its
    // rate shows; rate 0 while there is none. Answered without asking, so that the caller never
    // waits for a server that hangs.
    TapFormat format() const override {
        return {static_cast<double>(rate_.load()), channels_, 32, true};
    }

    std::optional<PlatformError> start(Block block) override {
        PipeWireConnection::Lock lock(*connection_);
        if (rate_ == 0) return pipeWireError(ENODEV);
        block_ = std::move(block);
        const PipeWireCaptureStream::Options options{streamName_, sink_.name, true,
                                                     rate_, channels_,
                                                     std::chrono::milliseconds(100)};
        auto stream = PipeWireCaptureStream::connect(
            *connection_, options,
            {[this](const float* samples, std::size_t frames, audio::CaptureTime at) {
                 if (block_) block_(audio::AudioBuffer{samples, frames, channels_, at});
             },
             nullptr});
        if (!stream) {
            stream_.reset();
            return stream.error();
        }
        stream_ = std::move(*stream);
        return std::nullopt;
    }

    bool alive() const override {
        return stream_ && stream_->healthy() && !connection_->lost() && !sinkGone_;
    }

    void stop() override {
        PipeWireConnection::Lock lock(*connection_);
        stream_.reset();
        block_ = nullptr;
    }

private:
    // Loop thread. An output removed, or made again under the same name, is another node: ours
    // is gone.
    void onGraphChange() {
        const auto& graph = connection_->graph();
        if (!graph.nodes.contains(sink_.id)) sinkGone_ = true;
        const auto* named = graph.named(sink_.name);
        rate_ = named && named->isOutput() ? named->rate : 0;
    }

    std::unique_ptr<PipeWireConnection> connection_;
    GraphNode sink_;
    std::string streamName_;
    Block block_;
    std::unique_ptr<PipeWireCaptureStream> stream_;
    std::atomic<bool> sinkGone_{false};
    std::atomic<std::uint32_t> rate_;
    const std::uint32_t channels_;
};

}  // namespace

Result<std::unique_ptr<MonitorTap>> makePipeWireMonitorTap(const std::string& applicationName,
                                                           const std::string& sinkUid,
                                                           const std::string& streamName) {
    auto connection = PipeWireConnection::connect(applicationName);
    if (!connection) return tl::unexpected(connection.error());
    std::optional<GraphNode> sink;
    {
        PipeWireConnection::Lock lock(**connection);
        const auto* node = (*connection)->graph().named(sinkUid);
        if (node && node->isOutput()) sink = *node;
    }
    if (!sink) return tl::unexpected(pipeWireError(ENODEV));
    return std::make_unique<PipeWireMonitorTap>(std::move(*connection), std::move(*sink),
                                                streamName);
}

}  // namespace vexa::capture
