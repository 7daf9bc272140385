#include "base/dispatch/serial_queue.h"
#include "capture/pulse/pulse_backend.h"
#include "capture/pulse/chosen_source.h"
#include "capture/pulse/pulse_client.h"
#include "capture/pulse/recent_connection.h"

namespace vexa::capture {
namespace {

std::optional<std::string> nameOrAbsent(const std::string& description) {
    if (description.empty()) return std::nullopt;
    return description;
}

// Asks on a queue of its own, so that a server that takes its time (up to the time limit of
// each question) holds up nobody else. Keeps a connection for its questions a few seconds, and
// makes a new one sooner after the server went away or left a question unanswered.
class PulseDevices final : public AudioDevices {
public:
    PulseDevices(std::string applicationName, MainQueue& mainQueue, std::string chosen)
        : connection_(std::move(applicationName)),
          mainQueue_(mainQueue),
          chosen_(std::move(chosen)) {}

    void ask(Answer answer) override {
        queue_.async([this, answer = std::move(answer)] {
            mainQueue_.post([answer, devices = read()] { answer(devices); });
        });
    }

    // pipewire-pulse keeps a view of the server for each connection, and one that is a few
    // seconds old has been seen to go on telling of a microphone just unplugged.
    void askAfresh(Answer answer) override {
        queue_.async([this, answer = std::move(answer)] {
            connection_.drop();
            mainQueue_.post([answer, devices = read()] { answer(devices); });
        });
    }

    DefaultDevices askAndWait() override {
        return queue_.read([this] { return read(); });
    }

private:
    // On the queue.
    DefaultDevices read() {
        const auto client = connection_.get();
        // Nobody at the server's address has no devices; a server that takes the connection
        // but does not answer may have them all.
        if (!client) return client.error().code == PA_ERR_TIMEOUT ? DefaultDevices::unknown()
                                                                  : DefaultDevices::none();
        const auto devices = read(**client, chosen_);
        if (!devices.known) connection_.drop();
        return devices;
    }

    // Every question that goes unanswered makes the whole answer unknown.
    static DefaultDevices read(PulseClient& client, const std::string& chosen) {
        bool answered = false;
        const auto defaults = client.defaults(&answered);
        if (!answered) return DefaultDevices::unknown();
        auto devices = DefaultDevices::none();
        if (!defaults) return devices;
        auto source = chosenSource(client, chosen, &answered);
        if (!answered) return DefaultDevices::unknown();
        if (!source) source = client.source(defaults->source, &answered);
        if (!answered) return DefaultDevices::unknown();
        if (source && !source->isMonitor) {
            devices.input = AudioDevice{source->name, nameOrAbsent(source->description)};
        }
        const auto sink = client.sink(defaults->sink, &answered);
        if (!answered) return DefaultDevices::unknown();
        if (sink) devices.output = AudioDevice{sink->name, nameOrAbsent(sink->description)};
        const auto playing = client.playingSinks();
        if (!playing) return DefaultDevices::unknown();
        for (const auto& played : *playing) {
            devices.playing.push_back({played.name, nameOrAbsent(played.description)});
        }
        return devices;
    }

    RecentConnection connection_;  // the queue's only
    MainQueue& mainQueue_;
    const std::string chosen_;
    SerialQueue queue_{"vexa-meeting.devices"};  // last: its thread ends before the rest goes
};

}  // namespace

std::unique_ptr<AudioDevices> makePulseAudioDevices(const std::string& applicationName,
                                                    MainQueue& mainQueue,
                                                    const std::string& chosenMicrophone) {
    return std::make_unique<PulseDevices>(applicationName, mainQueue, chosenMicrophone);
}

Result<std::vector<Microphone>> listPulseMicrophones(const std::string& applicationName) {
    auto client = PulseClient::connect(applicationName, PulseLoop::askingThread);
    if (!client) return tl::unexpected(client.error());
    const auto defaults = (*client)->defaults();
    const auto sources = (*client)->sources();
    if (!defaults || !sources) return tl::unexpected(pulseError(PA_ERR_TIMEOUT));
    std::vector<Microphone> microphones;
    for (const auto& source : *sources) {
        if (source.isMonitor) continue;
        microphones.push_back(
            {source.name, nameOrAbsent(source.description), source.name == defaults->source});
    }
    return microphones;
}

}  // namespace vexa::capture
