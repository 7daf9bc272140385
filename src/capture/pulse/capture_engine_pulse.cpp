#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "capture/capture_blocks.h"
#include "capture/pulse/pulse_backend.h"
#include "capture/pulse/chosen_source.h"
#include "capture/pulse/defaults_watch.h"
#include "capture/pulse/pulse_client.h"
#include "capture/pulse/pulse_record_stream.h"

namespace vexa::capture {
namespace {

// Every fragment the server hands over wakes this process and the server once. A recording needs
// none sooner than its tap buffer is whole; the canceller pairs the microphone's frames with the
// echo reference's as they arrive, so both come a lump at a time, which its far end's cushion
// rides out.
constexpr std::chrono::milliseconds longestFragment{100};
// A stop waits this long at most for what the source captured and had not handed over yet.
constexpr std::chrono::milliseconds lastAudioLimit{300};
constexpr std::chrono::milliseconds defaultsCheckPeriod{1000};

pa_sample_spec floatSpec(std::uint32_t rate, std::uint8_t channels) {
    return pa_sample_spec{PA_SAMPLE_FLOAT32LE, rate, channels};
}

// The default source of a PulseAudio (or PipeWire) server, recorded through its own connection.
// With voice processing the microphone and the default sink's monitor, its echo reference, are
// both taken at the processor's rate, mono, in fragments of the processor's lumps (or of the
// tap buffer, if shorter), and processed on the loop thread as they come. Without it, fragments
// are as long as a tap buffer (at most 100 ms): a stop asks the server how far the source has
// captured and waits for the rest.
class PulseCaptureEngine final : public CaptureEngine {
public:
    PulseCaptureEngine(std::string applicationName, std::string chosen)
        : applicationName_(std::move(applicationName)), chosen_(std::move(chosen)) {}

    ~PulseCaptureEngine() override {
        stop();
        client_.reset();
    }

    std::optional<PlatformError> enableVoiceProcessing(audio::VoiceUse use) override {
        return blocks_.enableVoiceProcessing(use);
    }

    audio::AudioFormat inputFormat() override {
        if (!resolveSource()) return {};
        if (voice()) return {audio::speechRate, 1};
        return {static_cast<double>(source_->spec.rate), source_->spec.channels};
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
        if (!resolveSource()) return pulseError(PA_ERR_NOENTITY);
        const auto format = inputFormat();
        const auto monitor = voice() ? echoReferenceSource() : std::string();
        PulseClient::Lock lock(*client_);
        watch();
        const auto fragment = fragmentFrames();
        auto microphone = PulseRecordStream::open(
            *client_, source_->name, "Micrófono", source_->spec, fragment,
            {[this](const float* samples, std::size_t frames,
                    std::optional<audio::CaptureTime> at) {
                 onMicrophone(samples, frames, at);
             },
             [this] { configurationChanged(); }, [this] { configurationChanged(); }});
        if (!microphone) {
            microphone_.reset();
            return microphone.error();
        }
        microphone_ = std::move(*microphone);
        if (voice()) openEchoReference(monitor);
        blocks_.setChannels(format.channels);
        blocks_.setRate(format.sampleRate);
        running_ = true;
        return std::nullopt;
    }

    void stop() override {
        if (!client_) return;
        std::vector<float> rest;
        {
            PulseClient::Lock lock(*client_);
            if (running_ && microphone_) {
                // The echo reference keeps coming while the microphone's last fragment is awaited.
                microphone_->readCaptured(lastAudioLimit);
            }
            running_ = false;
            microphone_.reset();
            echoReference_.reset();
            rest = blocks_.takeRest();
        }
        // The streams are gone, so no callback runs any more: the rest leaves on this thread.
        blocks_.deliverRest(rest);
    }

    bool isRunning() override { return running_ && microphone_ && microphone_->healthy(); }
    std::optional<PlatformError> serverProblem() const override { return serverProblem_; }

private:
    // A connection that failed cannot come back: its streams go with it, then a new one is made.
    std::optional<PlatformError> connect() {
        if (client_) {
            {
                PulseClient::Lock lock(*client_);
                if (client_->connected()) return std::nullopt;
            }
            stop();
        }
        client_.reset();
        watched_ = false;
        auto client = PulseClient::connect(applicationName_);
        if (!client) return client.error();
        client_ = std::move(*client);
        return std::nullopt;
    }

    // With the lock when there is a connection; once the source is known, the server is
    // watched from then on, so that whoever asked hears of a change also before the start.
    template <typename Change>
    void whileLocked(Change change) {
        if (!client_) return change();
        PulseClient::Lock lock(*client_);
        change();
        if (source_) watch();
    }

    // Lock held, the source known: its changes and the connection's end reach the handlers.
    // A change made before we listened is caught by asking once.
    void watch() {
        if (watched_) return;
        watched_ = true;
        client_->subscribe([this](pa_subscription_event_type_t type, std::uint32_t index) {
            onServerEvent(type, index);
        });
        client_->onLost([this] { serverLost(); });
        onServerEvent(PA_SUBSCRIPTION_EVENT_SERVER, PA_INVALID_INDEX);
        // The server's word that its default changed has been seen to go missing on PipeWire,
        // for good on this connection (a recording went on with the old microphone): what a
        // fresh connection says is compared as well, once a second.
        defaultsWatch_ = std::make_unique<DefaultsWatch>(applicationName_, defaultsCheckPeriod);
        client_->every(defaultsCheckPeriod, [this] {
            const auto answer = defaultsWatch_->take();
            if (answer && answer->askedAt > lastServerEventAt_) compareDefaults(answer->defaults);
        });
    }

    // The default source, unless it is only the monitor of an output.
    bool resolveSource() {
        if (source_) return true;
        serverProblem_ = connect();
        if (serverProblem_) return false;
        const auto defaults = client_->defaults();
        if (!defaults) return false;
        auto source = chosenSource(*client_, chosen_);
        recordsChosen_ = source.has_value();
        if (!source) source = client_->source(defaults->source);
        if (!source || source->isMonitor || source->spec.rate == 0 ||
            source->spec.channels == 0) {
            return false;
        }
        if (voice()) {
            source->spec = floatSpec(audio::speechRate, 1);
        } else {
            source->spec = floatSpec(source->spec.rate, source->spec.channels);
        }
        source_ = std::move(source);
        return true;
    }

    // The default sink's monitor: what the computer plays. Empty when there is no output, and
    // then there is no echo to cancel; the microphone goes on alone.
    std::string echoReferenceSource() {
        const auto defaults = client_->defaults();
        if (!defaults) return {};
        echoOutput_ = defaults->sink;
        const auto sink = client_->sink(defaults->sink);
        return sink ? sink->monitorSource : std::string();
    }

    // Lock held. On the loop thread, which must not wait for the server, the stream is only
    // asked for: the canceller gets silence as its far end until the new one delivers.
    void openEchoReference(const std::string& monitor, bool wait = true) {
        echoReference_.reset();
        if (monitor.empty()) return;
        const auto open = wait ? &PulseRecordStream::open : &PulseRecordStream::connect;
        auto stream = open(
            *client_, monitor, "Referencia de eco", floatSpec(audio::speechRate, 1),
            fragmentFrames(),
            {[this](const float* samples, std::size_t frames,
                    std::optional<audio::CaptureTime>) {
                 onEchoReference(samples, frames);
             },
             nullptr, nullptr});
        echoReference_ = std::move(stream).value_or(nullptr);
    }

    // Loop thread: what the user hears now comes out of another output, so its echo is what the
    // canceller must remove; as the tap of the computer's sound does, the reference follows.
    void followDefaultOutput(const std::string& sink) {
        if (!voice() || !running_ || sink == echoOutput_) return;
        echoOutput_ = sink;
        client_->querySink(sink, [this, sink](std::optional<SinkDetails> details) {
            if (!running_ || sink != echoOutput_) return;  // stopped, or overtaken by another
            openEchoReference(details ? details->monitorSource : std::string(), false);
        });
    }

    bool voice() const { return blocks_.processesVoice(); }

    // Loop thread.
    void onMicrophone(const float* samples, std::size_t frames,
                    std::optional<audio::CaptureTime> at) {
        if (running_) blocks_.onMicrophone(samples, frames, at);
    }
    void onEchoReference(const float* samples, std::size_t frames) {
        blocks_.onEchoReference(samples, frames, running_);
    }

    // No longer than a tap buffer, so that the server never holds back more than the tap would.
    std::size_t fragmentFrames() const {
        return blocks_.fragmentFrames(source_->spec.rate, longestFragment);
    }

    // Loop thread: a new default source, or a change of ours, means we record the wrong thing.
    void onServerEvent(pa_subscription_event_type_t type, std::uint32_t index) {
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            lastServerEventAt_ = std::chrono::steady_clock::now();
            client_->queryDefaults([this](std::optional<ServerDefaults> defaults) {
                if (defaults) compareDefaults(*defaults);
            });
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_NEW &&
                   !recordsChosen_ && !chosen_.empty()) {
            // The chosen microphone came (back): it is recorded instead of the default.
            client_->querySource(index, [this](std::optional<SourceDetails> details) {
                if (details && isChosen(*details, chosen_)) configurationChanged();
            });
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && microphone_ &&
                   index == microphone_->sourceIndex()) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) return configurationChanged();
            client_->querySource(index, [this](std::optional<SourceDetails> details) {
                if (details && !voice() && (details->spec.rate != source_->spec.rate ||
                                           details->spec.channels != source_->spec.channels)) {
                    configurationChanged();
                }
            });
        }
    }

    // Loop thread.
    void compareDefaults(const ServerDefaults& defaults) {
        // The chosen microphone is recorded whatever the default is.
        if (!recordsChosen_ && defaults.source != source_->name) return configurationChanged();
        followDefaultOutput(defaults.sink);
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
    std::unique_ptr<PulseClient> client_;
    CaptureBlocks blocks_;  // lock held, when connected
    std::optional<SourceDetails> source_;
    std::unique_ptr<PulseRecordStream> microphone_;
    std::unique_ptr<PulseRecordStream> echoReference_;
    std::string echoOutput_;  // the sink whose monitor the echo reference records
    std::optional<PlatformError> serverProblem_;  // of the last connection attempt
    std::function<void()> changed_;  // lock held, when connected
    std::function<void()> lost_;     // lock held, when connected
    bool watched_ = false;           // lock held
    std::unique_ptr<DefaultsWatch> defaultsWatch_;  // lock held
    // When this connection last told of a change of the defaults: the watch's answers asked
    // before then are older news, and would take the echo reference back to the old output.
    std::chrono::steady_clock::time_point lastServerEventAt_;  // lock held
    std::atomic<bool> running_{false};
    std::atomic<bool> changeReported_{false};
    std::atomic<bool> lostReported_{false};
};

}  // namespace

std::unique_ptr<CaptureEngine> makePulseCaptureEngine(const std::string& applicationName,
                                                      const std::string& chosenMicrophone) {
    return std::make_unique<PulseCaptureEngine>(applicationName, chosenMicrophone);
}

}  // namespace vexa::capture
