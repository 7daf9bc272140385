#include <chrono>

#include "platform/audio_devices.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/linux/pulse_client.h"

namespace vexa::platform {
namespace {

std::optional<std::string> nameOrAbsent(const std::string& description) {
    if (description.empty()) return std::nullopt;
    return description;
}

// A connection is used for this long at most. PipeWire's PulseAudio server keeps each client's
// own view of the default devices, and once a recording's connection went on reporting the old
// default output while a new connection reported the new one: a stale view now lasts no longer.
constexpr std::chrono::seconds connectionLifetime{5};

// Asks on a queue of its own, so that a server that takes its time (up to the time limit of
// each question) holds up nobody else. Keeps a connection for its questions a few seconds, and
// makes a new one sooner after the server went away or left a question unanswered.
class PulseDevices final : public AudioDevices {
public:
    PulseDevices(std::string applicationName, MainQueue& mainQueue)
        : applicationName_(std::move(applicationName)), mainQueue_(mainQueue) {}

    void ask(Answer answer) override {
        queue_.async([this, answer = std::move(answer)] {
            mainQueue_.post([answer, devices = read()] { answer(devices); });
        });
    }

    DefaultDevices askAndWait() override {
        return queue_.read([this] { return read(); });
    }

private:
    // On the queue.
    DefaultDevices read() {
        PlatformError error;
        auto* client = connection(error);
        // Nobody at the server's address has no devices; a server that takes the connection
        // but does not answer may have them all.
        if (!client) return error.code == PA_ERR_TIMEOUT ? DefaultDevices::unknown()
                                                         : DefaultDevices::none();
        const auto devices = read(*client);
        if (!devices.known) client_.reset();  // perhaps stuck: the next question connects anew
        return devices;
    }

    // Every question that goes unanswered makes the whole answer unknown.
    static DefaultDevices read(PulseClient& client) {
        bool answered = false;
        const auto defaults = client.defaults(&answered);
        if (!answered) return DefaultDevices::unknown();
        auto devices = DefaultDevices::none();
        if (!defaults) return devices;
        const auto source = client.source(defaults->source, &answered);
        if (!answered) return DefaultDevices::unknown();
        if (source && !source->isMonitor) {
            devices.input = AudioDevice{source->name, nameOrAbsent(source->description)};
        }
        const auto sink = client.sink(defaults->sink, &answered);
        if (!answered) return DefaultDevices::unknown();
        if (sink) devices.output = AudioDevice{sink->name, nameOrAbsent(sink->description)};
        return devices;
    }

    PulseClient* connection(PlatformError& error) {
        const auto now = std::chrono::steady_clock::now();
        if (client_ && now - connectedAt_ < connectionLifetime) {
            PulseClient::Lock lock(*client_);
            if (client_->connected()) return client_.get();
        }
        client_.reset();
        client_ = PulseClient::connect(applicationName_, error);
        connectedAt_ = now;
        return client_.get();
    }

    std::string applicationName_;
    MainQueue& mainQueue_;
    std::unique_ptr<PulseClient> client_;  // the queue's only
    std::chrono::steady_clock::time_point connectedAt_;
    SerialQueue queue_{"vexa-meeting.devices"};  // last: its thread ends before the rest goes
};

}  // namespace

std::unique_ptr<AudioDevices> makeAudioDevices(const std::string& applicationName,
                                               MainQueue& mainQueue) {
    return std::make_unique<PulseDevices>(applicationName, mainQueue);
}

}  // namespace vexa::platform
