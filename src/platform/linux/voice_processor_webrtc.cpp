#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <vector>

#include "platform/near_end_frames.h"
#include "platform/rate_matched_queue.h"
#include "platform/voice_processor.h"

namespace vexa::platform {
namespace {

// A far end that runs ahead of the microphone by more than this is trimmed from the front: a
// reference that comes late to its echo cannot cancel anything. Only a stall of the microphone
// gets this far; then the far end goes back to its usual lead.
constexpr std::size_t farEndLimit = VoiceProcessor::frameSize * 10;
// What the far end keeps queued beyond a microphone frame's take: little, since every sample
// queued here is taken off the reference's lead over its echo, and a microphone frame waits for a
// far end that comes late rather than find it short.
constexpr std::size_t farEndCushion = VoiceProcessor::frameSize / 2;
// The far end's lumps come late by varying amounts, and its level swings by tens of milliseconds
// from one second to the next (more when playing starts or stops). Its speed stays put while the
// level is within 10 ms of the one to keep: chased, those swings slid the reference to and fro
// against its echo, and the canceller loses echo at the slightest slide (even a push of 0.5 % of
// the error a second, within the tolerance, took 11 dB off a 20 ms echo path offline).
constexpr std::size_t farEndTolerance = VoiceProcessor::frameSize;
// The longest a microphone frame waits for its far end, in frames: a little more than a lump.
constexpr std::size_t longestWait = 3;

PlatformError apmError(int status) {
    return PlatformError{"webrtc-audio-processing error " + std::to_string(status), status};
}

// webrtc-audio-processing 0.3. Echo cancellation in extended-filter and delay-agnostic mode
// tolerates the loose timing between a sink's monitor and a microphone on two device clocks.
// The experimental analog AGC would drive the device volume, so it is off in favour of the
// adaptive digital gain.
class WebrtcVoiceProcessor final : public VoiceProcessor {
public:
    explicit WebrtcVoiceProcessor(std::unique_ptr<webrtc::AudioProcessing> apm)
        : apm_(std::move(apm)), stream_(sampleRate, 1) {}

    std::optional<PlatformError> addFarEnd(const float* samples, std::size_t count,
                                           std::vector<float>& processed) override {
        far_.push(samples, count);
        if (far_.size() > farEndLimit) far_.keepNewest(farEndCushion + frameSize);
        return processWaiting(processed, false);
    }

    std::optional<PlatformError> processNear(const float* samples, std::size_t count,
                                             std::vector<float>& processed) override {
        return near_.process(samples, count, processed, processFrame_);
    }

    std::optional<PlatformError> flush(std::vector<float>& processed) override {
        // The frames that waited go first, then what is held for an incomplete one, in order.
        if (auto error = processWaiting(processed, true)) return error;
        return near_.flush(processed, processAtOnce_);
    }

    void setEchoDelayHint(int milliseconds) override {
        delayHint_ = std::clamp(milliseconds, 0, 500);
    }

private:
    std::optional<PlatformError> waitForFarEnd(const float* near, std::vector<float>& processed) {
        waiting_.insert(waiting_.end(), near, near + frameSize);
        far_.promise(frameSize);
        return processWaiting(processed, false);
    }

    // A microphone frame waits for its far end while that flows and is only late, as it often is
    // by a lump or two: taken short, the far end would stop until its cushion is back, and the
    // reference would then stand against its echo where it never stood before. But no frame waits
    // longer than a few frames, nor for a far end that does not flow.
    std::optional<PlatformError> processWaiting(std::vector<float>& processed, bool all) {
        while (!waiting_.empty() && (all || waiting_.size() > longestWait * frameSize ||
                                     !far_.flowing() || far_.canTake(frameSize))) {
            if (auto error = processFrame(waiting_.data(), processed)) return error;
            waiting_.erase(waiting_.begin(), waiting_.begin() + frameSize);
        }
        return std::nullopt;
    }

    // Pairs each microphone frame with the next far-end frame, or silence while the far end
    // waits for its cushion, so the canceller sees both ends advance together. The far end is
    // taken at the microphone's pace: the output and the microphone run on two clocks, and a
    // far end taken frame for frame would run dry or pile up, shifting the echo against it.
    std::optional<PlatformError> processFrame(const float* near, std::vector<float>& processed) {
        float far[frameSize] = {};
        far_.take(far, frameSize);
        const float* farChannels[] = {far};
        float* farOut[] = {far};
        if (const int status = apm_->ProcessReverseStream(farChannels, stream_, stream_, farOut);
            status != webrtc::AudioProcessing::kNoError) {
            return apmError(status);
        }
        float out[frameSize];
        const float* nearChannels[] = {near};
        float* nearOut[] = {out};
        apm_->set_stream_delay_ms(delayHint_);
        if (const int status = apm_->ProcessStream(nearChannels, stream_, stream_, nearOut);
            status != webrtc::AudioProcessing::kNoError) {
            return apmError(status);
        }
        processed.insert(processed.end(), out, out + frameSize);
        return std::nullopt;
    }

    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::StreamConfig stream_;
    RateMatchedQueue far_{sampleRate, farEndCushion, farEndTolerance};
    NearEndFrames near_{frameSize};
    // Microphone frames waiting for their far end, oldest first: a few at most, so taking one
    // off the front moves little, and once grown the vector allocates no more.
    std::vector<float> waiting_;
    const NearEndFrames::ProcessFrame processFrame_ = [this](const float* near,
                                                             std::vector<float>& processed) {
        return waitForFarEnd(near, processed);
    };
    const NearEndFrames::ProcessFrame processAtOnce_ = [this](const float* near,
                                                              std::vector<float>& processed) {
        return processFrame(near, processed);
    };
    int delayHint_ = 0;
};

// Answers the first failure; the settings are applied in order, Initialize last.
int configure(webrtc::AudioProcessing& apm) {
    const webrtc::StreamConfig mono(VoiceProcessor::sampleRate, 1);
    const int results[] = {
        apm.high_pass_filter()->Enable(true),
        apm.echo_cancellation()->enable_drift_compensation(false),
        apm.echo_cancellation()->set_suppression_level(
            webrtc::EchoCancellation::kModerateSuppression),
        apm.echo_cancellation()->Enable(true),
        apm.noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh),
        apm.noise_suppression()->Enable(true),
        apm.gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital),
        apm.gain_control()->set_target_level_dbfs(3),
        apm.gain_control()->set_compression_gain_db(9),
        apm.gain_control()->enable_limiter(true),
        apm.gain_control()->Enable(true),
        apm.Initialize(webrtc::ProcessingConfig{{mono, mono, mono, mono}}),
    };
    for (const int status : results) {
        if (status != webrtc::AudioProcessing::kNoError) return status;
    }
    return webrtc::AudioProcessing::kNoError;
}

}  // namespace

std::unique_ptr<VoiceProcessor> makeVoiceProcessor(PlatformError& error) {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) {
        error = apmError(webrtc::AudioProcessing::kCreationFailedError);
        return nullptr;
    }
    if (const int status = configure(*apm); status != webrtc::AudioProcessing::kNoError) {
        error = apmError(status);
        return nullptr;
    }
    return std::make_unique<WebrtcVoiceProcessor>(std::move(apm));
}

}  // namespace vexa::platform
