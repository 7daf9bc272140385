#include "meeting/computer/computer_sound.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "audio/speech_conversion.h"
#include "meeting/computer/capture_permission.h"
#include "meeting/host/codes.h"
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

// What is recorded: the outputs another program plays into, or the default while none plays.
std::vector<capture::AudioDevice> outputsToRecord(const capture::DefaultDevices& devices) {
    if (!devices.playing.empty()) return devices.playing;
    if (devices.output) return {*devices.output};
    return {};
}

// The outputs' names as the notes give them, separated by commas.
std::string namesOf(const std::vector<capture::AudioDevice>& outputs) {
    std::string names;
    for (const auto& output : outputs) {
        names += (names.empty() ? "" : ", ") + output.name.value_or("sin nombre");
    }
    return names;
}

}  // namespace

std::shared_ptr<ComputerSound> ComputerSound::make(ComputerSoundPlatform platform,
                                                   ComputerDelivery delivery) {
    return std::shared_ptr<ComputerSound>(
        new ComputerSound(std::move(platform), std::move(delivery)));
}

ComputerSound::ComputerSound(ComputerSoundPlatform platform, ComputerDelivery delivery)
    : platform_(std::move(platform)), delivery_(std::move(delivery)) {}

ComputerSound::~ComputerSound() { stopTaps(); }

void ComputerSound::check() {
    if (stopped_) return;
    const auto now = platform_.clock.now();
    if (lastCheck_ != Clock::TimePoint::min() && now - lastCheck_ < checkInterval - tickJitter) {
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

// The rest of a pass, once the server said which outputs there are. A server that does not
// answer says nothing about its outputs: the taps are kept as they are, and may go on when the
// server does.
void ComputerSound::checkWith(const capture::DefaultDevices& devices) {
    if (stopped_ || !devices.known) return;
    const auto wanted = outputsToRecord(devices);
    const bool hadTaps = !taps_.empty();
    const bool stoppedAny = stopTapsOtherThan(wanted);
    if (hadTaps && !stoppedAny && taps_.size() == wanted.size()) return;

    std::vector<std::string> uids;
    for (const auto& output : wanted) uids.push_back(output.uid);
    if (hadTaps && uids != wantedUids_) {
        const auto names = namesOf(wanted);
        note(platform_.events, codes::outputChanged,
             "Cambió la salida de audio: " + (names.empty() ? "ninguna" : names));
    }
    wantedUids_ = uids;

    switch (audioCapturePermission(platform_.permission)) {
        case CapturePermission::granted:
            return startTaps(wanted);
        case CapturePermission::denied:
            return problem(
                "Vexa no tiene permiso: Ajustes del Sistema → Privacidad y seguridad → "
                "Grabación de pantalla y del audio del sistema");
        case CapturePermission::undetermined:
            return askOnce();
    }
}

// Starts a tap for every wanted output that has none, in the order of `outputs`. Once any runs
// the note names all that are recorded, and each output that could not be tapped is said once
// per reason; with none, the first failure is the problem. A failed tap is tried again at the
// next pass.
void ComputerSound::startTaps(const std::vector<capture::AudioDevice>& outputs) {
    if (outputs.empty()) return problem("no hay salida de audio");
    std::vector<std::pair<capture::AudioDevice, std::string>> failures;
    bool startedAny = false;
    std::vector<Tap> taps;
    for (const auto& output : outputs) {
        auto running = std::find_if(taps_.begin(), taps_.end(),
                                    [&](const Tap& tap) { return tap.output.uid == output.uid; });
        if (running != taps_.end()) {
            taps.push_back(std::move(*running));
            continue;
        }
        auto tap = startTap(output);
        if (tap) {
            taps.push_back(std::move(*tap));
            startedAny = true;
        } else {
            failures.emplace_back(output, tap.error());
        }
    }
    taps_ = std::move(taps);
    if (taps_.empty()) {
        partialProblems_.clear();
        return problem(failures.front().second);
    }
    lastProblem_.reset();
    if (startedAny) {
        std::vector<capture::AudioDevice> recorded;
        for (const auto& tap : taps_) recorded.push_back(tap.output);
        note(platform_.events, codes::computerRecorded,
             "Graba también el sonido del computador (" + namesOf(recorded) + ")");
    }
    partialProblem(failures);
}

// The outputs not tapped while others are, each said once per reason.
void ComputerSound::partialProblem(
    const std::vector<std::pair<capture::AudioDevice, std::string>>& failures) {
    std::map<std::string, std::string> now;
    for (const auto& [output, text] : failures) {
        const auto said = partialProblems_.find(output.uid);
        if (said == partialProblems_.end() || !sameText(said->second, text)) {
            note(platform_.events, codes::outputNotRecorded,
                 "No graba el sonido de " + namesOf({output}) + " (" + text + ")");
        }
        now[output.uid] = text;
    }
    partialProblems_ = std::move(now);
}

// Same output, same rate, and a tap still delivering: nothing to do. A format that cannot be
// read counts as a new rate. The name alone is not enough: an output unloaded and loaded again
// under it, or a restarted server, leaves the tap's stream dead while the name and rate match.
bool ComputerSound::healthy(const Tap& tap) const {
    return tap.tap->alive() && tap.tap->format().sampleRate == tap.rate;
}

// Stops the taps of outputs not wanted any more, and those no longer healthy; answers whether
// there were any.
bool ComputerSound::stopTapsOtherThan(const std::vector<capture::AudioDevice>& wanted) {
    bool stoppedAny = false;
    for (auto& tap : taps_) {
        const auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto& output) {
            return output.uid == tap.output.uid;
        });
        if (same != wanted.end() && healthy(tap)) {
            tap.output = *same;  // a new name is no new output
            continue;
        }
        stopTap(tap);
        stoppedAny = true;
    }
    std::erase_if(taps_, [](const Tap& tap) { return !tap.tap; });
    return stoppedAny;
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
    stopTaps();
}

tl::expected<ComputerSound::Tap, std::string> ComputerSound::startTap(
    const capture::AudioDevice& output) {
    auto made = platform_.makeTap(output.uid);
    if (!made) return tl::unexpected(withCode("no se pudo crear el tap", made.error()));
    Tap tap{std::move(*made), output, 0, nextSource_++};

    const auto format = tap.tap->format();
    std::shared_ptr<audio::Resampler> resampler;
    if (format.isFloat && format.bitsPerChannel == 32 && format.sampleRate > 0) {
        resampler = audio::makeResampler(format.sampleRate, audio::speechRate);
    }
    if (!resampler) {
        return tl::unexpected("formato no soportado (" + rateText(format.sampleRate) + " Hz, " +
                              std::to_string(format.bitsPerChannel) + " bits)");
    }
    // The tap's thread: one channel, 16 kHz, handed on without waiting for anyone.
    auto deliver = delivery_.deliver;
    const auto source = tap.source;
    const auto receive = [resampler, deliver, source](const audio::AudioBuffer& block) {
        auto converted = audio::convertToSpeech(block, audio::ChannelRule::downmix, *resampler);
        if (!converted.empty()) deliver(source, std::move(converted), block.capturedAt);
    };
    if (auto failure = tap.tap->start(receive)) {
        tap.tap->stop();
        return tl::unexpected(withCode("no se pudo arrancar", *failure));
    }
    tap.rate = format.sampleRate;
    return tap;
}

// Stops the I/O and waits until no block is being delivered, then lets the tap go: its source
// ends after its last block.
void ComputerSound::stopTap(Tap& tap) {
    if (!tap.tap) return;
    tap.tap->stop();
    tap.tap.reset();
    if (delivery_.end) delivery_.end(tap.source);
}

void ComputerSound::stopTaps() {
    for (auto& tap : taps_) stopTap(tap);
    taps_.clear();
}

void ComputerSound::problem(const std::string& text) {
    if (!lastProblem_ || !sameText(*lastProblem_, text)) {
        note(platform_.events, codes::computerNotRecorded,
             "No graba el sonido del computador (" + text + "): solo el micrófono");
    }
    lastProblem_ = text;
}

}  // namespace vexa::meeting
