/*
 * Carries captured audio from the engine to the host. prepare() must succeed before start(), since
 * it makes the converter and installs the tap; each buffer is then converted, framed with the
 * current session and queued for writing. Session 0 means stopped, and buffers arriving then are
 * dropped.
 */
#include "mic/mic.h"

#include "audio/speech_conversion.h"
#include "base/error_text.h"
#include "mic/chunk.h"

namespace vexa::mic {

Mic::Mic(std::unique_ptr<capture::CaptureEngine> engine, Outputs outputs)
    : engine_(std::move(engine)), outputs_(std::move(outputs)) {}

Mic::~Mic() {
    // The tap's callback uses this object, so it goes before the members do.
    engine_->removeTap();
    engine_->stop();
}

std::optional<std::string> Mic::prepare() {
    if (auto error = engine_->enableVoiceProcessing(audio::VoiceUse::live)) {
        return describeError(*error);
    }
    const auto format = engine_->inputFormat();
    if (!format.usable()) {
        if (const auto problem = engine_->serverProblem()) return describeError(*problem);
        return "no hay micrófono";
    }
    converter_ = audio::makeResampler(format.sampleRate, audio::speechRate);
    if (!converter_) return "formato de micrófono no soportado (" + format.description() + ")";
    // Installed after the converter exists, because process() dereferences it unchecked. 1024
    // frames at 48 kHz last about 21 ms, or some 341 frames at 16 kHz.
    engine_->installTap(audio::framesLasting(tapFrames, format.sampleRate),
                        [this](const audio::AudioBuffer& buffer) { process(buffer); });
    // From now on, streaming or not: a later start must never record another microphone than
    // the host was told of. A server that died took the microphone with it.
    engine_->onConfigurationChange([this] { microphoneChanged(); });
    engine_->onServerLost([this] { microphoneChanged(); });
    return std::nullopt;
}

void Mic::microphoneChanged() {
    // Reported first, as main's exit ends the process at once.
    outputs_.report("error cambió el micrófono");
    outputs_.exit(2);
}

void Mic::start(std::uint32_t session) {
    {
        std::lock_guard guard(lock_);
        // Set before the engine starts, so the first buffers already carry the new number.
        session_ = session;
    }
    if (auto error = engine_->start()) outputs_.report("error " + describeError(*error));
}

void Mic::stop() {
    {
        std::lock_guard guard(lock_);
        // Cleared first, so buffers delivered while the engine stops are dropped.
        session_ = 0;
    }
    engine_->stop();
}

void Mic::process(const audio::AudioBuffer& buffer) {
    std::uint32_t session;
    {
        std::lock_guard guard(lock_);
        // Copied so that conversion runs without the lock and start() or stop() need not wait for
        // it.
        session = session_;
    }
    if (session == 0 || buffer.samples == nullptr || buffer.frames == 0) return;
    const auto converted =
        audio::convertToSpeech(buffer, audio::ChannelRule::firstChannel, *converter_);
    if (converted.empty()) return;
    auto bytes = chunk(session, toInt16(converted.data(), converted.size()));
    writeQueue_.async([this, bytes = std::move(bytes)] { outputs_.writeChunk(bytes); });
}

}  // namespace vexa::mic
