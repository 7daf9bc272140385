// The recording's self-supervision, once a second on the main thread: rebuild an engine that went
// silent or stopped, report a stall once, and give up a recording that never got audio.
#include "meeting/json.h"
#include "meeting/recorder/recorder.h"
#include "meeting/unicode.h"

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

    if (!engine_) {
        restart();
    } else if (!engine_->isRunning()) {
        warnOnce("La grabación se detuvo sola");
        restart();
    } else {
        const auto reference = progress.lastAudioAt
                                   ? std::max(*progress.lastAudioAt, engineStartedAt_)
                                   : engineStartedAt_;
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

void Recorder::restart() {
    const auto name = inputName();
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
    if (!sameText(inputName(), lastInput_)) return restart();
    note(platform_.events, "Cambió la configuración de audio (" + lastInput_ + ")");
    restart();
}

}  // namespace vexa::meeting
