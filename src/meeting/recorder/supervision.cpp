// The recording's self-supervision, once a second on the main thread: rebuild an engine that went
// silent or stopped, report a stall once, and give up a recording that never got audio.
#include "meeting/host/json.h"
#include "meeting/host/unicode.h"
#include "meeting/recorder/recorder.h"

namespace vexa::meeting {

void Recorder::startWatchdog() {
    if (watchdog_) watchdog_->cancel();
    std::weak_ptr<Recorder> weak = weak_from_this();
    watchdog_ = platform_.mainQueue.repeat(watchdogPeriod, [weak] {
        if (auto self = weak.lock()) self->check();
    });
}

Recorder::WriterProgress Recorder::readProgress() {
    return writerQueue_.read([this] {
        return WriterProgress{partWriter_.recordedFrames(), lastAudioAt_, ready_,
                              partWriter_.lastWriteError()};
    });
}

void Recorder::check() {
    if (stopping_) return;
    if (computer_) computer_->check();
    const auto now = platform_.clock.now();
    const auto progress = readProgress();

    if (!progress.ready && now - startedAt_ >= stalledError) {
        stopEngine();
        std::string message = "No llegó audio del micrófono en " +
                              std::to_string(stalledError.count()) + " s";
        if (lastFailure_) message += " (" + *lastFailure_ + ")";
        return fail(message);
    }

    if (!engine_ || rebuildOwed_) {
        restart();
    } else if (!engine_->isRunning()) {
        warnOnce("La grabación se detuvo sola");
        restart();
    } else {
        auto reference = progress.lastAudioAt ? std::max(*progress.lastAudioAt, engineStartedAt_)
                                              : engineStartedAt_;
        if (unansweredAt_) reference = std::max(reference, *unansweredAt_);
        if (now - reference >= silentRestart) {
            warnOnce("No llega audio del micrófono");
            restart();
        }
    }

    if (progress.ready) trackProgress(progress, now);
}

// Only the values read at the start of the tick count, not those after a restart within it.
void Recorder::trackProgress(const WriterProgress& progress, TimePoint now) {
    if (lastTotal_ < progress.total) {
        lastTotal_ = progress.total;
        lastFailure_.reset();
        stalledSince_.reset();
        reportedStall_ = false;
    } else if (!stalledSince_) {
        stalledSince_ = now;
    } else if (!reportedStall_ && now - *stalledSince_ >= stalledError) {
        reportedStall_ = true;
        const std::string detail = progress.lastWriteError
                                       ? "no pudo guardar audio: " + *progress.lastWriteError
                                       : lastFailure_.value_or("no llega audio del micrófono");
        platform_.events.emit({{"type", json("error")},
                               {"message", json("No logra seguir grabando (" + detail +
                                                "); sigue intentando")}});
    }
}

void Recorder::warnOnce(const std::string& text) {
    if (!lastFailure_ || !sameText(*lastFailure_, text)) note(platform_.events, text);
    lastFailure_ = text;
}

// The server is asked which microphone is the default, and the rebuild follows its answer: the
// main thread never waits for the server. One question at a time.
void Recorder::restart() {
    if (askingDevices_) return;
    askingDevices_ = true;
    std::weak_ptr<Recorder> weak = weak_from_this();
    platform_.devices.ask([weak, engineId = engineId_, askedAt = platform_.clock.now()](
                              const capture::DefaultDevices& devices) {
        if (auto self = weak.lock()) {
            self->askingDevices_ = false;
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
    if (hung) unansweredAt_ = now;
    if (!devices.known || (hung && engine_ && engine_->isRunning())) return;
    rebuildFor(devices);
}

void Recorder::rebuildFor(const capture::DefaultDevices& devices) {
    rebuildOwed_ = false;
    const auto name = inputName(devices);
    if (!sameText(name, lastInput_)) {
        note(platform_.events, "Cambió el micrófono: " + name);
        lastInput_ = name;
    }
    stopEngine();
    if (const auto failure = startEngine()) {
        if (!lastFailure_ || !sameText(*lastFailure_, *failure)) {
            note(platform_.events, "No pudo seguir grabando (" + *failure +
                                       "); reintenta cada segundo");
        }
        lastFailure_ = *failure;
    }
}

void Recorder::configurationChanged(std::uint64_t engineId) {
    if (stopping_) return;
    if (!engine_ || engineId != engineId_) return;  // an engine replaced since: not ours
    std::weak_ptr<Recorder> weak = weak_from_this();
    platform_.devices.ask([weak, engineId](const capture::DefaultDevices& devices) {
        if (auto self = weak.lock()) self->configurationChangedTo(devices, engineId);
    });
}

void Recorder::configurationChangedTo(const capture::DefaultDevices& devices,
                                      std::uint64_t engineId) {
    if (stopping_) return;
    if (!engine_ || engineId != engineId_) return;
    if (!devices.known) {
        // Rebuilt once the server answers again, by the watchdog.
        unansweredAt_ = platform_.clock.now();
        rebuildOwed_ = true;
        return;
    }
    if (sameText(inputName(devices), lastInput_)) {
        note(platform_.events, "Cambió la configuración de audio (" + lastInput_ + ")");
    }
    rebuildFor(devices);
}

}  // namespace vexa::meeting
