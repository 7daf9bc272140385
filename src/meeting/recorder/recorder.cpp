#include "meeting/recorder/recorder.h"

#include <algorithm>
#include <cmath>

#include "meeting/host/failure_text.h"
#include "meeting/host/json.h"
#include "meeting/parts/part_names.h"

namespace vexa::meeting {
namespace {

std::int64_t lastPartNumber(const std::filesystem::path& dir) {
    const auto existing = parts(dir);
    return existing.empty() ? 0 : existing.back().number;
}

// The mix and its tracks take the same numbers: after the highest in any of their folders.
std::int64_t lastPartNumber(const RecorderSettings& settings) {
    auto last = lastPartNumber(settings.folder.path());
    if (settings.tracks) {
        last = std::max({last, lastPartNumber(settings.tracks->microphone.path()),
                         lastPartNumber(settings.tracks->computer.path())});
    }
    return last;
}

}  // namespace

std::shared_ptr<Recorder> Recorder::make(RecorderPlatform platform, RecorderSettings settings) {
    return std::shared_ptr<Recorder>(new Recorder(std::move(platform), std::move(settings)));
}

Recorder::Recorder(RecorderPlatform platform, RecorderSettings settings)
    : platform_(std::move(platform)),
      voiceProcessing_(settings.voiceProcessing),
      keepsTracks_(settings.tracks.has_value()),
      chosenMicrophone_(settings.chosenMicrophone),
      // Numbering continues after the highest part already in the folder; gaps stay. The part
      // length is truncated toward zero: 0.5 s gives 8000 frames, 0.00001 s gives 0.
      samplePath_(std::move(settings.folder), lastPartNumber(settings),
                  static_cast<std::int64_t>(settings.partSeconds * audio::speechRate),
                  settings.soloComputer, platform_.events, platform_.clock, platform_.partFiles,
                  std::move(settings.tracks)),
      engineStartedAt_(platform_.clock.now()),
      startedAt_(engineStartedAt_) {}

Recorder::~Recorder() {
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
}

void Recorder::start() {
    auto devices = platform_.devices.askAndWait();
    auto failure = startEngine();
    const auto deadline = platform_.clock.now() + startDeadline;
    while (failure) {
        // No server to reach is said at once: there is nothing to wait for.
        if (platform_.clock.now() >= deadline || failure->code == codes::noServer) {
            return fail(failure->code, "No se pudo grabar: " + failure->text);
        }
        platform_.clock.sleepFor(startPause);
        failure = startEngine();
    }
    // The engine runs, so the server answers: a question it left unanswered is asked again.
    if (!devices.known) devices = platform_.devices.askAndWait();
    lastInput_ = inputName(devices);
    startedAt_ = platform_.clock.now();
    note(platform_.events, codes::recording, startNote());
    if (keepsTracks_) {
        note(platform_.events, codes::tracks,
             "Guarda también las pistas por separado: pistas/microfono y "
             "pistas/computador");
    }
    if (!chosenMicrophone_.empty() && !isChosen(devices.input)) {
        note(platform_.events, codes::chosenMicrophoneMissing,
             "No encuentra el micrófono elegido (" + chosenMicrophone_ +
                 "): graba el predeterminado hasta que aparezca");
    }
    if (platform_.makeComputerSound) {
        std::weak_ptr<Recorder> weak = weak_from_this();
        computer_ = platform_.makeComputerSound(
            {[weak](ComputerSource source, std::vector<float> samples,
                    std::optional<audio::CaptureTime> playedAt) {
                 if (auto self = weak.lock()) {
                     self->receiveComputer(source, std::move(samples), playedAt);
                 }
             },
             [weak](ComputerSource source) {
                 if (auto self = weak.lock()) self->endComputer(source);
             }});
        computer_->check();
    }
    startWatchdog();
}

std::string Recorder::startNote() {
    std::string text = "Empezó a grabar: " + lastInput_ + ", " +
                       (voiceProcessing_ ? "con procesado de voz" : "sin procesado");
    if (engine_) {
        const auto format = engine_->inputFormat();
        if (format.usable()) {
            text += " (" + std::to_string(static_cast<long long>(format.sampleRate)) + " Hz, " +
                    std::to_string(format.channels) + " canales)";
        }
    }
    return text;
}

bool Recorder::isChosen(const std::optional<capture::AudioDevice>& input) const {
    return input && (input->uid == chosenMicrophone_ || input->name == chosenMicrophone_);
}

std::string Recorder::inputName(const capture::DefaultDevices& devices) {
    if (!devices.input) return "ninguno";
    return devices.input->name.value_or("sin nombre");
}

std::optional<Said> Recorder::startEngine() {
    auto engine = platform_.makeEngine();
    if (voiceProcessing_) {
        if (auto error = engine->enableVoiceProcessing(audio::VoiceUse::recording)) {
            return Said{codes::cannotRecord,
                        "no se pudo activar el procesado de voz: " + describe(*error)};
        }
    }
    const auto format = engine->inputFormat();
    if (!format.usable()) {
        if (const auto problem = engine->serverProblem()) {
            return Said{serverCauseCode(*problem, codes::cannotRecord), describe(*problem)};
        }
        return Said{codes::noMicrophone, "todavía no hay micrófono"};
    }
    std::shared_ptr<audio::Resampler> resampler =
        audio::makeResampler(format.sampleRate, audio::speechRate);
    if (!resampler) {
        return Said{codes::cannotRecord,
                    "formato de micrófono no soportado (" + format.description() + ")"};
    }

    samplePath_.startWriting();
    std::weak_ptr<Recorder> weak = weak_from_this();
    engine->installTap(audio::framesLasting(tapFrames, format.sampleRate),
                       [weak, resampler](const audio::AudioBuffer& buffer) {
        if (auto self = weak.lock()) self->samplePath_.convert(buffer, *resampler);
    });
    const auto id = engineId_ + 1;
    auto& mainQueue = platform_.mainQueue;
    engine->onConfigurationChange([weak, id, &mainQueue] {
        mainQueue.post([weak, id] {
            if (auto self = weak.lock()) self->configurationChanged(id);
        });
    });
    if (auto error = engine->start()) {
        engine->removeTap();
        engine->onConfigurationChange(nullptr);
        samplePath_.stopWriting();
        return Said{serverCauseCode(*error, codes::cannotRecord), describe(*error)};
    }
    engine_ = std::move(engine);
    resampler_ = std::move(resampler);
    engineId_ = id;
    engineStartedAt_ = platform_.clock.now();
    return std::nullopt;
}

void Recorder::stopEngine() {
    if (engine_) {
        // Stopped with the tap still on: the engine hands it the frames it held back toward a
        // whole buffer, which are written like any other.
        engine_->stop();
        engine_->removeTap();
    }
    engine_.reset();
    // No capture thread uses the resampler any more: the end of the sound in its filter too.
    if (resampler_) samplePath_.convertRest(*resampler_);
    resampler_.reset();
    // After the engine: a capture thread still waiting for the queue is served first, and what
    // the stop delivered is written before the writer goes off, so nothing is lost or written
    // twice.
    samplePath_.endStream();
}

void Recorder::finish() {
    if (stopping_) return;
    stopping_ = true;
    if (supervision_.watchdog) supervision_.watchdog->cancel();
    if (computer_) computer_->stop();
    stopEngine();
    const auto recorded = samplePath_.recorded();
    // Audio came but no file took any of it: the recording is lost, and the host must know.
    if (recorded.taken > 0 && recorded.frames == 0) {
        std::string message = "No pudo guardar nada de la grabación";
        if (recorded.lastWriteError) message += " (" + *recorded.lastWriteError + ")";
        return fail(codes::nothingSaved, message);
    }
    const double seconds = static_cast<double>(recorded.frames) / audio::speechRate;
    Event stopped{{"type", json("stopped")},
                  {"seconds", json(seconds, 2)},
                  {"parts", std::to_string(recorded.parts)},
                  {"files", json(recorded.files)}};
    if (!recorded.rescue.empty()) stopped.push_back({"rescue", json(recorded.rescue.string())});
    if (!recorded.trackRescues.empty()) {
        std::string tracks;
        for (const auto& [track, folder] : recorded.trackRescues) {
            tracks += (tracks.empty() ? "{" : ",") + json(track) + ":" + json(folder.string());
        }
        stopped.push_back({"trackRescue", tracks + "}"});
    }
    platform_.events.emit(stopped);
    platform_.exit(0);
}

void Recorder::receiveComputer(ComputerSource source, std::vector<float> samples,
                               std::optional<audio::CaptureTime> playedAt) {
    samplePath_.receiveComputer(source, std::move(samples), playedAt);
}

void Recorder::endComputer(ComputerSource source) { samplePath_.endComputer(source); }

void Recorder::fail(std::string_view code, const std::string& message) {
    platform_.events.emit(errorEvent(code, message));
    platform_.exit(1);
}

}  // namespace vexa::meeting
