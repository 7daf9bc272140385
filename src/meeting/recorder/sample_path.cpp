#include "meeting/recorder/sample_path.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "audio/speech_conversion.h"
#include "meeting/host/json.h"

namespace vexa::meeting {

SamplePath::SamplePath(MeetingFolder&& folder, std::int64_t lastExistingPart,
                       std::int64_t partFrames, bool soloComputer, EventSink& events,
                       const Clock& clock, PartFiles& partFiles,
                       std::optional<TrackFolders>&& tracks)
    : soloComputer_(soloComputer),
      events_(events),
      clock_(clock),
      tracks_(tracks ? std::make_unique<TrackWriters>(std::move(*tracks), lastExistingPart,
                                                      events, partFiles)
                     : nullptr),
      partWriter_(std::move(folder), lastExistingPart, partFrames,
                  tracks_ ? tracks_->mixedEvents() : events, partFiles) {}

// Capture thread, or the main thread for the last buffer an engine hands over as it stops: must
// not wait for the main thread, only for the writer queue.
void SamplePath::convert(const audio::AudioBuffer& buffer, audio::Resampler& resampler) {
    auto converted = audio::convertToSpeech(buffer, audio::ChannelRule::firstChannel, resampler);
    if (converted.empty()) return;
    writerQueue_.sync([this, &converted, &buffer] { append(converted, buffer.capturedAt); });
}

// Main thread, once the engine has stopped: what the resampler's filter still holds is the end
// of the recorded sound, so a stop or a rebuild does not cut it off.
void SamplePath::convertRest(audio::Resampler& resampler) {
    auto rest = audio::flushSpeech(resampler);
    if (rest.empty()) return;
    writerQueue_.sync([this, &rest] { append(rest, std::nullopt); });
}

// Writer queue.
void SamplePath::append(std::vector<float>& samples, std::optional<audio::CaptureTime> heardAt) {
    assert(writerQueue_.isCurrent());
    if (!writing_) return;
    heardSamples_ += samples.size();
    heard_.push_back({std::move(samples), heardAt});
    writeHeard(false);
}

// Writer queue: in order, each buffer once the computer's sound for it came, it has no time, or
// waited long enough; with `all`, every one.
void SamplePath::writeHeard(bool all) {
    assert(writerQueue_.isCurrent());
    computerInbox_.moveInto(computerQueue_);
    const auto most = static_cast<std::size_t>(longestWait * audio::speechRate);
    while (!heard_.empty()) {
        auto& oldest = heard_.front();
        if (!all && oldest.at && heardSamples_ <= most &&
            !computerQueue_.covers(*oldest.at, oldest.samples.size())) {
            break;
        }
        heardSamples_ -= oldest.samples.size();
        write(oldest);
        heard_.pop_front();
    }
    waiting_ = !heard_.empty();
}

void SamplePath::write(Heard& heard) {
    auto& samples = heard.samples;
    if (soloComputer_) std::fill(samples.begin(), samples.end(), 0.0f);
    mix(samples, heard.at);
    taken_ += static_cast<std::int64_t>(samples.size());
    if (!partWriter_.write(samples.data(), samples.size())) return;
    if (tracks_) {
        tracks_->write(partWriter_, microphone_.data(), computer_.data(), samples.size());
    }
    lastAudioAt_ = clock_.now();
    meter(samples);
}

// Writer queue: the computer's sound added to the microphone's, clamped to [-1, 1]; the two
// kept apart for the tracks.
void SamplePath::mix(std::vector<float>& samples, std::optional<audio::CaptureTime> heardAt) {
    if (!tracks_) return computerQueue_.mixInto(samples.data(), samples.size(), heardAt);
    microphone_ = samples;
    computer_.resize(samples.size());
    computerQueue_.take(computer_.data(), computer_.size(), heardAt);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = std::clamp(samples[i] + computer_[i], -1.0f, 1.0f);
    }
}

// Writer queue: `ready` once audio is audible or a second long, then a level for every buffer.
void SamplePath::meter(const std::vector<float>& samples) {
    assert(writerQueue_.isCurrent());
    float peak = 0;
    float sum = 0;
    for (const float sample : samples) {
        peak = std::max(peak, std::fabs(sample));
        sum += sample * sample;
    }
    const auto total = partWriter_.recordedFrames();
    if (!ready_ && (total >= audio::speechRate || peak > 0)) {
        ready_ = true;
        events_.emit({{"type", json("ready")}});
    }
    if (!ready_) return;
    const float count = samples.empty() ? 1.0f : static_cast<float>(samples.size());
    const double rms = std::sqrt(sum / count);
    events_.emit({{"type", json("level")},
                  {"rms", json(rms, 5)},
                  {"seconds", json(static_cast<double>(total) / audio::speechRate, 2)}});
}

// Any thread: left for the writer, never waited for; the writer is woken for it only when the
// microphone stalls, or a microphone buffer waits for it. The queue runs its tasks before the
// fields they touch go away.
void SamplePath::receiveComputer(ComputerSource source, std::vector<float> samples,
                                 std::optional<audio::CaptureTime> playedAt) {
    if (!computerInbox_.add(source, samples, playedAt) && !waiting_) return;
    writerQueue_.async([this] { writeHeard(false); });
}

void SamplePath::endComputer(ComputerSource source) { computerInbox_.end(source); }

void SamplePath::startWriting() {
    writerQueue_.sync([this] { writing_ = true; });
}

void SamplePath::stopWriting() {
    writerQueue_.sync([this] {
        writing_ = false;
        heard_.clear();
        heardSamples_ = 0;
        waiting_ = false;
    });
}

// The next part says that it follows an engine stop.
void SamplePath::endStream() {
    writerQueue_.sync([this] {
        writeHeard(true);
        computerQueue_.placeAnew();  // the next engine's times are another microphone's
        writing_ = false;
        partWriter_.markResumed();
        partWriter_.closePart();
        partWriter_.endStream();
        if (tracks_) tracks_->endStream();
    });
}

SamplePath::Progress SamplePath::progress() {
    return writerQueue_.read([this] {
        return Progress{partWriter_.recordedFrames(), lastAudioAt_, ready_,
                        partWriter_.lastWriteError()};
    });
}

SamplePath::Recorded SamplePath::recorded() {
    return writerQueue_.read([this] {
        Recorded recorded{.frames = partWriter_.recordedFrames(),
                          .parts = partWriter_.partsWritten(),
                          .taken = taken_,
                          .files = partWriter_.files(),
                          .rescue = partWriter_.rescueFolder(),
                          .lastWriteError = partWriter_.lastWriteError(),
                          .trackRescues = {}};
        if (tracks_) {
            const auto files = tracks_->files();
            recorded.files.insert(recorded.files.end(), files.begin(), files.end());
            recorded.trackRescues = tracks_->rescueFolders();
        }
        return recorded;
    });
}

}  // namespace vexa::meeting
