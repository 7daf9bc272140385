#include <atomic>
#include <chrono>

#include "capture/capture_blocks.h"
#include "capture/pipewire/pipewire_backend.h"
#include "capture/pipewire/pipewire_capture_stream.h"
#include "capture/pipewire/pipewire_connection.h"

namespace vexa::capture {
namespace {

// A recording needs no sound sooner than its tap buffer is whole, and every wake-up costs this
// process and the server's graph once.
constexpr std::chrono::milliseconds longestFragment{100};

// The default (or the chosen) microphone of a PipeWire daemon, on a connection of its own. With
// voice processing the microphone, and the default output's sound as its echo reference, come
// at the processor's rate, mono: PipeWire converts them, so that nothing is resampled twice.
// Both arrive on the connection's loop thread and are processed there as they come. Without
// it, the microphone comes in its own format, as it offers it.
class PipeWireCaptureEngine final : public CaptureEngine {
public:
    PipeWireCaptureEngine(std::string applicationName, std::string chosen)
        : applicationName_(std::move(applicationName)), chosen_(std::move(chosen)) {}

    ~PipeWireCaptureEngine() override {
        stop();
        connection_.reset();
    }

    std::optional<PlatformError> enableVoiceProcessing(audio::VoiceUse use) override {
        return blocks_.enableVoiceProcessing(use);
    }

    audio::AudioFormat inputFormat() override {
        if (!resolveSource()) return {};
        return {static_cast<double>(rate_), channels_};
    }

    void installTap(std::size_t bufferFrames, Tap tap) override {
        blocks_.installTap(bufferFrames, std::move(tap));
    }
    void removeTap() override {
        whileLocked([&] { blocks_.removeTap(); });
    }

    void onConfigurationChange(std::function<void()> changed) override {
        whileLocked([&] { changed_ = std::move(changed); });
    }
    void onServerLost(std::function<void()> lost) override {
        whileLocked([&] { lost_ = std::move(lost); });
    }

    // Starting an engine that runs changes nothing.
    std::optional<PlatformError> start() override {
        if (isRunning()) return std::nullopt;
        if (auto failure = connect()) return failure;
        if (!resolveSource()) return pipeWireError(ENODEV);
        PipeWireConnection::Lock lock(*connection_);
        watch();
        auto microphone = PipeWireCaptureStream::connect(
            *connection_, streamOptions("Micrófono", source_, false),
            {[this](const float* samples, std::size_t frames, audio::CaptureTime at) {
                 onMicrophone(samples, frames, at);
             },
             [this] { configurationChanged(); }});
        if (!microphone || !(*microphone)->waitUntilFlowing()) {
            const auto error = microphone ? pipeWireError(connection_->lost() ? EPIPE : ETIMEDOUT)
                                          : microphone.error();
            microphone_.reset();
            return error;
        }
        microphone_ = std::move(*microphone);
        blocks_.setChannels(channels_);
        blocks_.setRate(rate_);
        running_ = true;
        if (voice()) followOutput(connection_->graph().defaultSink.value_or(""));
        return std::nullopt;
    }

    void stop() override {
        if (!connection_) return;
        std::vector<float> rest;
        {
            PipeWireConnection::Lock lock(*connection_);
            if (running_ && microphone_) microphone_->deliverGathered();
            running_ = false;
            microphone_.reset();
            echoReference_.reset();
            echoOutput_.reset();
            rest = blocks_.takeRest();
        }
        // The streams are gone, so no callback runs any more: the rest leaves on this thread.
        blocks_.deliverRest(rest);
    }

    bool isRunning() override {
        return running_ && microphone_ && microphone_->healthy() && !connection_->lost();
    }
    std::optional<PlatformError> serverProblem() const override { return serverProblem_; }

private:
    bool voice() const { return blocks_.processesVoice(); }

    // A connection that was lost cannot come back: its streams go with it, then a new one is
    // made.
    std::optional<PlatformError> connect() {
        if (connection_ && !connection_->lost()) return std::nullopt;
        if (connection_) stop();
        connection_.reset();
        watched_ = false;
        auto connection = PipeWireConnection::connect(applicationName_);
        if (!connection) return connection.error();
        connection_ = std::move(*connection);
        return std::nullopt;
    }

    // With the lock when there is a connection; once the source is known, the graph is watched
    // from then on, so that whoever asked hears of a change also before the start.
    template <typename Change>
    void whileLocked(Change change) {
        if (!connection_) return change();
        PipeWireConnection::Lock lock(*connection_);
        change();
        if (!source_.empty()) watch();
    }

    // Lock held, the source known: the graph's changes and the connection's end reach the
    // handlers. A change made before we listened is caught by looking once.
    void watch() {
        if (watched_) return;
        watched_ = true;
        connection_->onChange([this] { onGraphChange(); });
        connection_->onLost([this] { serverLost(); });
        onGraphChange();
    }

    // The chosen microphone while the graph has it, else the default one.
    bool resolveSource() {
        if (!source_.empty()) return true;
        serverProblem_ = connect();
        if (serverProblem_) return false;
        PipeWireConnection::Lock lock(*connection_);
        if (!connection_->sync()) {
            serverProblem_ = pipeWireError(connection_->lost() ? EPIPE : ETIMEDOUT);
            return false;
        }
        const auto& graph = connection_->graph();
        const GraphNode* source = graph.chosenMicrophone(chosen_);
        recordsChosen_ = source != nullptr;
        if (!source && graph.defaultSource) source = graph.named(*graph.defaultSource);
        if (!source || !source->isMicrophone()) return false;
        source_ = source->name;
        sourceId_ = source->id;
        const bool ownFormat = !voice() && source->rate > 0 && source->channels > 0;
        rate_ = ownFormat ? source->rate : static_cast<std::uint32_t>(audio::speechRate);
        channels_ = ownFormat ? source->channels : 1;
        return true;
    }

    PipeWireCaptureStream::Options streamOptions(const std::string& name,
                                                 const std::string& target, bool ofOutput) const {
        const auto frames = blocks_.fragmentFrames(rate_, longestFragment);
        return {name, target, ofOutput, rate_, ofOutput ? 1 : channels_,
                std::chrono::milliseconds(frames * 1000 / rate_)};
    }

    // Loop thread, or lock held: the echo to cancel is that of the default output, and follows
    // it as the tap of the computer's sound does. Until the new reference delivers, the
    // canceller gets silence as its far end.
    void followOutput(const std::string& sink) {
        if (!voice() || !running_ || sink == echoOutput_) return;
        echoOutput_ = sink;
        echoReference_.reset();
        const auto* node = connection_->graph().named(sink);
        if (!node || !node->isOutput()) return;
        auto stream = PipeWireCaptureStream::connect(
            *connection_, streamOptions("Referencia de eco", sink, true),
            {[this](const float* samples, std::size_t frames, audio::CaptureTime) {
                 blocks_.onEchoReference(samples, frames, running_);
             },
             nullptr});
        echoReference_ = std::move(stream).value_or(nullptr);
    }

    // Loop thread.
    void onMicrophone(const float* samples, std::size_t frames, audio::CaptureTime at) {
        if (running_) blocks_.onMicrophone(samples, frames, at);
    }

    // Loop thread: the microphone went, another one is the default, or the chosen one came
    // (back): we record the wrong thing. While nobody publishes the defaults (the session
    // manager is away), they did not change.
    void onGraphChange() {
        const auto& graph = connection_->graph();
        if (!graph.nodes.contains(sourceId_)) return configurationChanged();
        if (!recordsChosen_ && graph.chosenMicrophone(chosen_)) return configurationChanged();
        if (!graph.defaultsKnown) return;
        if (!recordsChosen_ && graph.defaultSource.value_or("") != source_) {
            return configurationChanged();
        }
        followOutput(graph.defaultSink.value_or(""));
    }

    // Loop thread, or a caller holding the lock.
    void configurationChanged() {
        if (!changed_ || changeReported_.exchange(true)) return;
        changed_();
    }
    void serverLost() {
        running_ = false;
        if (!lost_ || lostReported_.exchange(true)) return;
        lost_();
    }

    std::string applicationName_;
    const std::string chosen_;  // the microphone the user chose, if any
    bool recordsChosen_ = false;
    std::unique_ptr<PipeWireConnection> connection_;
    CaptureBlocks blocks_;  // lock held, when connected
    std::string source_;    // the microphone's node name, once known
    std::uint32_t sourceId_ = 0;
    std::uint32_t rate_ = static_cast<std::uint32_t>(audio::speechRate);  // what the tap gets
    std::uint32_t channels_ = 1;
    std::unique_ptr<PipeWireCaptureStream> microphone_;
    std::unique_ptr<PipeWireCaptureStream> echoReference_;
    std::optional<std::string> echoOutput_;  // the output whose sound the reference records
    std::optional<PlatformError> serverProblem_;  // of the last connection attempt
    std::function<void()> changed_;  // lock held, when connected
    std::function<void()> lost_;     // lock held, when connected
    bool watched_ = false;           // lock held
    std::atomic<bool> running_{false};
    std::atomic<bool> changeReported_{false};
    std::atomic<bool> lostReported_{false};
};

}  // namespace

std::unique_ptr<CaptureEngine> makePipeWireCaptureEngine(const std::string& applicationName,
                                                         const std::string& chosenMicrophone) {
    return std::make_unique<PipeWireCaptureEngine>(applicationName, chosenMicrophone);
}

}  // namespace vexa::capture
