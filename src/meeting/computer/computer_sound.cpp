#include "meeting/computer/computer_sound.h"

#include <charconv>
#include <cstring>

#include "audio/speech_conversion.h"
#include "meeting/computer/capture_permission.h"
#include "meeting/host/failure_text.h"
#include "meeting/host/unicode.h"

namespace vexa::meeting {
namespace {

// The shortest text that reads back as the same double, always with a decimal point.
std::string rateText(double rate) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, rate).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string withCode(const std::string& text, const PlatformError& error) {
    return text + " (" + code(error.code) + ")";
}

}  // namespace

std::shared_ptr<ComputerSound> ComputerSound::make(ComputerSoundPlatform platform,
                                                   Deliver deliver) {
    return std::shared_ptr<ComputerSound>(new ComputerSound(std::move(platform), std::move(deliver)));
}

ComputerSound::ComputerSound(ComputerSoundPlatform platform, Deliver deliver)
    : platform_(std::move(platform)), deliver_(std::move(deliver)) {}

ComputerSound::~ComputerSound() { stopTap(); }

void ComputerSound::check() {
    if (stopped_) return;
    const auto now = platform_.clock.now();
    if (lastCheck_ != Clock::TimePoint::min() && now - lastCheck_ < checkInterval) {
        return;
    }
    lastCheck_ = now;
    if (!platform_.tapsAvailable) return problem("necesita macOS 14.2 o más nuevo");
    if (asking_) return;  // the answer on its way makes this pass
    asking_ = true;
    std::weak_ptr<ComputerSound> weak = weak_from_this();
    platform_.devices.ask([weak](const capture::DefaultDevices& devices) {
        if (auto self = weak.lock()) {
            self->asking_ = false;
            self->checkWith(devices);
        }
    });
}

// The rest of a pass, once the server said which output is the default. A server that does not
// answer says nothing about its outputs: the tap is kept as it is, and may go on when the
// server does.
void ComputerSound::checkWith(const capture::DefaultDevices& devices) {
    if (stopped_ || !devices.known) return;
    const auto& out = devices.output;
    if (tap_) {
        if (healthy(out)) return;
        const auto previous = output_;
        stopTap();
        if (!out || out->uid != previous) {
            note(platform_.events,
                 "Cambió la salida de audio: " + (out ? out->name.value_or("ninguna") : "ninguna"));
        }
    }

    switch (audioCapturePermission(platform_.permission)) {
        case CapturePermission::granted:
            if (auto failure = startTap(out)) {
                stopTap();
                return problem(*failure);
            }
            lastProblem_.reset();
            note(platform_.events, "Graba también el sonido del computador (" + outputName_ + ")");
            return;
        case CapturePermission::denied:
            return problem(
                "Vexa no tiene permiso: Ajustes del Sistema → Privacidad y seguridad → "
                "Grabación de pantalla y del audio del sistema");
        case CapturePermission::undetermined:
            return askOnce();
    }
}

// Same output, same rate, and a tap still delivering: nothing to do. A format that cannot be
// read counts as a new rate. The name alone is not enough: an output unloaded and loaded again
// under it, or a restarted server, leaves the tap's stream dead while the name and rate match.
bool ComputerSound::healthy(const std::optional<capture::AudioDevice>& out) {
    if (!out || out->uid != output_) return false;
    if (!tap_->alive()) return false;
    return tap_->format().sampleRate == rate_;
}

void ComputerSound::askOnce() {
    if (asked_) return;
    asked_ = true;
    std::weak_ptr<ComputerSound> weak = weak_from_this();
    auto& mainQueue = platform_.mainQueue;
    requestAudioCapture(platform_.permission, [weak, &mainQueue](bool) {
        // What the database says now decides, not the answer's boolean; at once, past the limit.
        mainQueue.post([weak] {
            if (auto self = weak.lock()) {
                self->lastCheck_ = Clock::TimePoint::min();
                self->check();
            }
        });
    });
}

void ComputerSound::stop() {
    stopped_ = true;
    stopTap();
}

std::optional<std::string> ComputerSound::startTap(const std::optional<capture::AudioDevice>& out) {
    if (!out) return "no hay salida de audio";
    auto tap = platform_.makeTap(out->uid);
    if (!tap) return withCode("no se pudo crear el tap", tap.error());
    tap_ = std::move(*tap);

    const auto format = tap_->format();
    std::shared_ptr<audio::Resampler> resampler;
    if (format.isFloat && format.bitsPerChannel == 32 && format.sampleRate > 0) {
        resampler = audio::makeResampler(format.sampleRate, audio::speechRate);
    }
    if (!resampler) {
        return "formato no soportado (" + rateText(format.sampleRate) + " Hz, " +
               std::to_string(format.bitsPerChannel) + " bits)";
    }
    Deliver deliver = deliver_;
    if (auto failure = tap_->start([resampler, deliver](const audio::AudioBuffer& block) {
            receive(block, *resampler, deliver);
        })) {
        return withCode("no se pudo arrancar", *failure);
    }
    output_ = out->uid;
    outputName_ = out->name.value_or("sin nombre");
    rate_ = format.sampleRate;
    return std::nullopt;
}

// Stops the I/O and waits until no block is being delivered, then lets the tap go.
void ComputerSound::stopTap() {
    if (tap_) tap_->stop();
    tap_.reset();
    output_.clear();
    outputName_.clear();
    rate_ = 0;
}

void ComputerSound::problem(const std::string& text) {
    if (!lastProblem_ || !sameText(*lastProblem_, text)) {
        note(platform_.events, "No graba el sonido del computador (" + text + "): solo el micrófono");
    }
    lastProblem_ = text;
}

// The tap's thread: one channel, 16 kHz, handed on without waiting for anyone.
void ComputerSound::receive(const audio::AudioBuffer& block, audio::Resampler& resampler,
                            const Deliver& deliver) {
    auto converted = audio::convertToSpeech(block, audio::ChannelRule::downmix, resampler);
    if (!converted.empty()) deliver(std::move(converted));
}

}  // namespace vexa::meeting
