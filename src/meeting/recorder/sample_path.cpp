// The way of the microphone's samples: from the capture thread through conversion to 16 kHz,
// onto the writer queue, mixed with the computer's sound, into the part files, and metered.
#include <cmath>

#include "meeting/host/json.h"
#include "meeting/recorder/recorder.h"

namespace vexa::meeting {

// Capture thread, or the main thread for the last buffer an engine hands over as it stops: must
// not wait for the main thread, only for the writer queue.
void Recorder::convert(const audio::AudioBuffer& buffer, audio::Resampler& resampler) {
    const std::size_t frames = buffer.frames;
    if (frames == 0 || buffer.samples == nullptr || buffer.channels == 0) return;
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) mono[i] = buffer.samples[i * buffer.channels];

    const double ratio = resampler.outputRate() / resampler.inputRate();
    const auto capacity = static_cast<std::size_t>(static_cast<double>(frames) * ratio) + 64;
    std::vector<float> converted(capacity);
    converted.resize(resampler.convert(mono.data(), frames, converted.data(), capacity));
    if (converted.empty()) return;
    writerQueue_.sync([this, &converted] { append(converted); });
}

// Main thread, once the engine has stopped: what the resampler's filter still holds is the end
// of the recorded sound, so a stop or a rebuild does not cut it off.
void Recorder::convertRest(audio::Resampler& resampler) {
    std::vector<float> rest(resampler.delay() + 64);
    rest.resize(resampler.flush(rest.data(), rest.size()));
    if (rest.empty()) return;
    writerQueue_.sync([this, &rest] { append(rest); });
}

// Writer queue.
void Recorder::append(std::vector<float>& samples) {
    if (!writing_) return;
    if (soloComputer_) std::fill(samples.begin(), samples.end(), 0.0f);
    computerInbox_.moveInto(computerQueue_);
    computerQueue_.mixInto(samples.data(), samples.size());
    if (!partWriter_.write(samples.data(), samples.size())) return;
    lastAudioAt_ = platform_.clock.now();
    meter(samples);
}

// Writer queue: `ready` once audio is audible or a second long, then a level for every buffer.
void Recorder::meter(const std::vector<float>& samples) {
    float peak = 0;
    float sum = 0;
    for (const float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
        sum += sample * sample;
    }
    const auto total = partWriter_.recordedFrames();
    if (!ready_ && (total >= static_cast<std::int64_t>(sampleRate) || peak > 0)) {
        ready_ = true;
        platform_.events.emit({{"type", json("ready")}});
    }
    if (!ready_) return;
    const float count = samples.empty() ? 1.0f : static_cast<float>(samples.size());
    const double rms = std::sqrt(sum / count);
    platform_.events.emit({{"type", json("level")},
                           {"rms", json(rms, 5)},
                           {"seconds", json(static_cast<double>(total) / sampleRate, 2)}});
}

// Any thread: left for the writer, never waited for; the writer is woken for it only when the
// microphone stalls. The queue runs its tasks before the fields they touch go away.
void Recorder::receiveComputer(std::vector<float> samples) {
    if (!computerInbox_.add(samples)) return;
    writerQueue_.async([this] { computerInbox_.moveInto(computerQueue_); });
}

}  // namespace vexa::meeting
