#include "platform/audio_devices.h"
#include "platform/linux/pulse_client.h"

namespace vexa::platform {
namespace {

std::optional<std::string> nameOrAbsent(const std::string& description) {
    if (description.empty()) return std::nullopt;
    return description;
}

// Keeps one connection for its queries and makes a new one after the server went away.
class PulseDevices final : public AudioDevices {
public:
    explicit PulseDevices(std::string applicationName)
        : applicationName_(std::move(applicationName)) {}

    std::optional<AudioDevice> defaultInput() override {
        auto* client = connection();
        if (!client) return std::nullopt;
        const auto defaults = client->defaults();
        if (!defaults) return std::nullopt;
        const auto source = client->source(defaults->source);
        if (!source || source->isMonitor) return std::nullopt;
        return AudioDevice{source->name, nameOrAbsent(source->description)};
    }

    std::optional<AudioDevice> defaultOutput() override {
        auto* client = connection();
        if (!client) return std::nullopt;
        const auto defaults = client->defaults();
        if (!defaults) return std::nullopt;
        const auto sink = client->sink(defaults->sink);
        if (!sink) return std::nullopt;
        return AudioDevice{sink->name, nameOrAbsent(sink->description)};
    }

private:
    PulseClient* connection() {
        if (client_) {
            PulseClient::Lock lock(*client_);
            if (client_->connected()) return client_.get();
        }
        client_.reset();
        PlatformError ignored;
        client_ = PulseClient::connect(applicationName_, ignored);
        return client_.get();
    }

    std::string applicationName_;
    std::unique_ptr<PulseClient> client_;
};

}  // namespace

std::unique_ptr<AudioDevices> makeAudioDevices(const std::string& applicationName) {
    return std::make_unique<PulseDevices>(applicationName);
}

}  // namespace vexa::platform
