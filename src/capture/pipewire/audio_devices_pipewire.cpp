#include "base/dispatch/serial_queue.h"
#include "capture/pipewire/pipewire_backend.h"
#include "capture/pipewire/pipewire_connection.h"

namespace vexa::capture {
namespace {

std::optional<std::string> nameOrAbsent(const std::string& description) {
    if (description.empty()) return std::nullopt;
    return description;
}

AudioDevice deviceOf(const GraphNode& node) { return {node.name, nameOrAbsent(node.description)}; }

// Asks on a queue of its own, so that a server that takes its time (up to the time limit of each
// question) holds up nobody else. The connection's view of the graph is kept current by the
// server's events, so one connection serves every question until it is lost or left one
// unanswered.
class PipeWireDevices final : public AudioDevices {
public:
    PipeWireDevices(std::string applicationName, MainQueue& mainQueue, std::string chosen)
        : applicationName_(std::move(applicationName)),
          mainQueue_(mainQueue),
          chosen_(std::move(chosen)) {}

    void ask(Answer answer) override {
        queue_.async([this, answer = std::move(answer)] {
            mainQueue_.post([answer, devices = read()] { answer(devices); });
        });
    }

    DefaultDevices askAndWait() override {
        return queue_.read([this] { return read(); });
    }

private:
    // On the queue. Nobody at the server's address has no devices; a server that takes the
    // connection but does not answer may have them all.
    DefaultDevices read() {
        if (!connection_ || connection_->lost()) {
            connection_.reset();
            auto connection = PipeWireConnection::connect(applicationName_);
            if (!connection) {
                return connection.error().code == ETIMEDOUT ? DefaultDevices::unknown()
                                                            : DefaultDevices::none();
            }
            connection_ = std::move(*connection);
        }
        std::optional<DefaultDevices> devices;
        {
            PipeWireConnection::Lock lock(*connection_);
            if (connection_->sync()) devices = read(connection_->graph(), chosen_);
        }
        if (devices) return *devices;
        // Not with the lock held: letting a connection go waits for its loop thread.
        const bool lost = connection_->lost();
        connection_.reset();
        return lost ? DefaultDevices::none() : DefaultDevices::unknown();
    }

    // While nobody publishes the defaults (the session manager is away, or has not named any
    // since it came back), they are unknown.
    static DefaultDevices read(const PipeWireGraph& graph, const std::string& chosen) {
        if (!graph.defaultsKnown || (!graph.defaultSource && !graph.defaultSink)) {
            return DefaultDevices::unknown();
        }
        auto devices = DefaultDevices::none();
        const GraphNode* source = graph.chosenMicrophone(chosen);
        if (!source && graph.defaultSource) source = graph.named(*graph.defaultSource);
        if (source && source->isMicrophone()) devices.input = deviceOf(*source);
        const GraphNode* sink = graph.defaultSink ? graph.named(*graph.defaultSink) : nullptr;
        if (sink && sink->isOutput()) devices.output = deviceOf(*sink);
        for (const auto* output : graph.playingOutputs()) devices.playing.push_back(deviceOf(*output));
        return devices;
    }

    std::string applicationName_;
    MainQueue& mainQueue_;
    const std::string chosen_;
    std::unique_ptr<PipeWireConnection> connection_;  // the queue's only
    SerialQueue queue_{"vexa-meeting.devices"};       // last: its thread ends before the rest goes
};

}  // namespace

std::unique_ptr<AudioDevices> makePipeWireAudioDevices(const std::string& applicationName,
                                                       MainQueue& mainQueue,
                                                       const std::string& chosenMicrophone) {
    return std::make_unique<PipeWireDevices>(applicationName, mainQueue, chosenMicrophone);
}

Result<std::vector<Microphone>> listPipeWireMicrophones(const std::string& applicationName) {
    auto connection = PipeWireConnection::connect(applicationName);
    if (!connection) return tl::unexpected(connection.error());
    PipeWireConnection::Lock lock(**connection);
    const auto& graph = (*connection)->graph();
    if (!graph.defaultsKnown) return tl::unexpected(pipeWireError(ETIMEDOUT));
    std::vector<Microphone> microphones;
    for (const auto& [id, node] : graph.nodes) {
        if (!node.isMicrophone()) continue;
        microphones.push_back(
            {node.name, nameOrAbsent(node.description), node.name == graph.defaultSource});
    }
    return microphones;
}

bool pipeWireAnswers(const std::string& applicationName, std::chrono::milliseconds limit) {
    auto connection = PipeWireConnection::connect(applicationName, limit);
    if (!connection) return false;
    PipeWireConnection::Lock lock(**connection);
    return (*connection)->graph().defaultsKnown;
}

}  // namespace vexa::capture
