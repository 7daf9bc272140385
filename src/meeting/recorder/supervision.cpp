// The recording's self-supervision, once a second on the main thread: rebuild an engine that went
// silent or stopped, report a stall once, and give up a recording that never got audio.
#include "meeting/host/json.h"
#include "meeting/host/unicode.h"
#include "meeting/recorder/recorder.h"

namespace vexa::meeting {

void Recorder::startWatchdog() {
    if (supervision_.watchdog) supervision_.watchdog->cancel();
    std::weak_ptr<Recorder> weak = weak_from_this();
    supervision_.watchdog = platform_.mainQueue.repeat(watchdogPeriod, [weak] {
        if (auto self = weak.lock()) self->check();
    });
}

void Recorder::check() {
    if (stopping_) return;
    if (computer_) computer_->check();
    const auto now = platform_.clock.now();
    const auto progress = samplePath_.progress();

    if (!progress.ready && now - startedAt_ >= stalledError) {
        stopEngine();
        std::string message = "No llegó audio del micrófono en " +
                              std::to_string(stalledError.count()) + " s";
        if (supervision_.lastFailure) message += " (" + *supervision_.lastFailure + ")";
        return fail(codes::microphoneSilent, message);
    }

    if (!engine_ || supervision_.rebuildOwed) {
        restart();
    } else if (!engine_->isRunning()) {
        warnOnce(codes::engineStopped, "La grabación se detuvo sola");
        restart();
    } else {
        auto reference = progress.lastAudioAt ? std::max(*progress.lastAudioAt, engineStartedAt_)
                                              : engineStartedAt_;
        if (supervision_.unansweredAt) reference = std::max(reference, *supervision_.unansweredAt);
        if (now - reference >= silentRestart) {
            warnOnce(codes::noAudio, "No llega audio del micrófono");
            restart();
        }
    }

    if (progress.ready) trackProgress(progress, now);
}

// Only the values read at the start of the tick count, not those after a restart within it.
void Recorder::trackProgress(const SamplePath::Progress& progress, TimePoint now) {
    if (supervision_.lastTotal < progress.total) {
        supervision_.lastTotal = progress.total;
        supervision_.lastFailure.reset();
        supervision_.stalledSince.reset();
        supervision_.reportedStall = false;
    } else if (!supervision_.stalledSince) {
        supervision_.stalledSince = now;
    } else if (!supervision_.reportedStall && now - *supervision_.stalledSince >= stalledError) {
        supervision_.reportedStall = true;
        const std::string detail =
            progress.lastWriteError
                ? "no pudo guardar audio: " + *progress.lastWriteError
                : supervision_.lastFailure.value_or("no llega audio del micrófono");
        platform_.events.emit(errorEvent(
            codes::stalled, "No logra seguir grabando (" + detail + "); sigue intentando"));
    }
}

void Recorder::warnOnce(std::string_view code, const std::string& text) {
    if (!supervision_.lastFailure || !sameText(*supervision_.lastFailure, text)) {
        note(platform_.events, code, text);
    }
    supervision_.lastFailure = text;
}

// The server is asked which microphone is the default, and the rebuild follows its answer: the
// main thread never waits for the server. One question at a time.
void Recorder::restart() {
    if (supervision_.askingDevices) return;
    supervision_.askingDevices = true;
    std::weak_ptr<Recorder> weak = weak_from_this();
    platform_.devices.ask([weak, engineId = engineId_, askedAt = platform_.clock.now()](
                              const capture::DefaultDevices& devices) {
        if (auto self = weak.lock()) {
            self->supervision_.askingDevices = false;
            self->rebuild(devices, engineId, askedAt);
        }
    });
}

// A server that does not answer could not start an engine either, and has said nothing about
// its microphone: no rebuild and no note then. One that took long to answer was hung until
// then, and so was the engine's audio: a running engine may go on now that its server does,
// and gets the time of a new one before it is rebuilt.
void Recorder::rebuild(const capture::DefaultDevices& devices, std::uint64_t engineId,
                       TimePoint askedAt) {
    if (stopping_) return;
    if (engineId != engineId_) return;  // another rebuild came first
    const auto now = platform_.clock.now();
    const bool hung = !devices.known || now - askedAt >= slowAnswer;
    if (hung) supervision_.unansweredAt = now;
    if (!devices.known || (hung && engine_ && engine_->isRunning())) return;
    rebuildFor(devices);
}

void Recorder::rebuildFor(const capture::DefaultDevices& devices) {
    supervision_.rebuildOwed = false;
    const auto name = inputName(devices);
    if (!sameText(name, lastInput_)) {
        note(platform_.events, codes::microphoneChanged, "Cambió el micrófono: " + name);
        lastInput_ = name;
    }
    stopEngine();
    if (const auto failure = startEngine()) {
        if (!supervision_.lastFailure || !sameText(*supervision_.lastFailure, failure->text)) {
            note(platform_.events, codes::cannotGoOn,
                 "No pudo seguir grabando (" + failure->text + "); reintenta cada segundo");
        }
        supervision_.lastFailure = failure->text;
    }
}

void Recorder::configurationChanged(std::uint64_t engineId) {
    if (stopping_) return;
    if (!engine_ || engineId != engineId_) return;  // an engine replaced since: not ours
    std::weak_ptr<Recorder> weak = weak_from_this();
    platform_.devices.askAfresh([weak, engineId](const capture::DefaultDevices& devices) {
        if (auto self = weak.lock()) self->configurationChangedTo(devices, engineId);
    });
}

void Recorder::configurationChangedTo(const capture::DefaultDevices& devices,
                                      std::uint64_t engineId) {
    if (stopping_) return;
    if (!engine_ || engineId != engineId_) return;
    if (!devices.known) {
        // Rebuilt once the server answers again, by the watchdog.
        supervision_.unansweredAt = platform_.clock.now();
        supervision_.rebuildOwed = true;
        return;
    }
    if (sameText(inputName(devices), lastInput_)) {
        note(platform_.events, codes::configurationChanged,
             "Cambió la configuración de audio (" + lastInput_ + ")");
    }
    rebuildFor(devices);
}

}  // namespace vexa::meeting
