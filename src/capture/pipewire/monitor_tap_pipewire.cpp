#include <atomic>

#include "capture/pipewire/pipewire_backend.h"
#include "capture/pipewire/pipewire_capture_stream.h"
#include "capture/pipewire/pipewire_connection.h"

namespace vexa::capture {
namespace {

// What an output plays, on a connection of its own, at the processor's rate, mono: PipeWire
// converts it, whatever the output's own format, so its rate never changes under the tap. In
// 100 ms blocks: the computer's sound waits in the recorder's queue behind a cushion of 150 ms
// anyway, and every block costs a wake-up here and in the graph. Holding the connection's lock
// while the stream goes is what guarantees that no block is being delivered and none will be.
class PipeWireMonitorTap final : public MonitorTap {
public:
    PipeWireMonitorTap(std::unique_ptr<PipeWireConnection> connection, GraphNode sink,
                       std::string streamName)
        : connection_(std::move(connection)),
          sink_(std::move(sink)),
          streamName_(std::move(streamName)) {
        PipeWireConnection::Lock lock(*connection_);
        // An output removed, or made again under the same name, is another node: ours is gone.
        connection_->onChange([this] {
            if (!connection_->graph().nodes.contains(sink_.id)) sinkGone_ = true;
        });
    }

    ~PipeWireMonitorTap() override {
        stop();
        PipeWireConnection::Lock lock(*connection_);
        connection_->onChange(nullptr);
    }

    // Answered without asking: rate 0 once the output is gone.
    TapFormat format() const override {
        return {sinkGone_ ? 0.0 : static_cast<double>(audio::speechRate), 1, 32, true};
    }

    std::optional<PlatformError> start(Block block) override {
        PipeWireConnection::Lock lock(*connection_);
        block_ = std::move(block);
        const PipeWireCaptureStream::Options options{streamName_, sink_.name, true,
                                                     audio::speechRate, 1,
                                                     std::chrono::milliseconds(100)};
        auto stream = PipeWireCaptureStream::connect(
            *connection_, options, {[this](const float* samples, std::size_t frames) {
                                        if (block_) block_(audio::AudioBuffer{samples, frames, 1});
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
    std::unique_ptr<PipeWireConnection> connection_;
    GraphNode sink_;
    std::string streamName_;
    Block block_;
    std::unique_ptr<PipeWireCaptureStream> stream_;
    std::atomic<bool> sinkGone_{false};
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
