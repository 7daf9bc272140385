#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <vector>

#include "audio/far_end_pairing.h"
#include "voice_candidates.h"

namespace {

using vexa::Clock;
using vexa::audio::PairedVoiceProcessor;
using vexa::PlatformError;
using vexa::Result;
using vexa::audio::VoiceProcessor;

PlatformError apmError(int status) {
    return PlatformError{"webrtc-audio-processing error " + std::to_string(status), status};
}

// webrtc-audio-processing 0.3, the chain the programs used before speexdsp's: the benches compare
// the two. Echo cancellation in extended-filter and delay-agnostic mode tolerates the loose timing
// between a sink's monitor and a microphone on two device clocks, but gates the near end while
// both sides talk. The experimental analog AGC would drive the device volume, so it is off in
// favour of the adaptive digital gain.
class WebrtcVoiceProcessor final : public PairedVoiceProcessor {
public:
    explicit WebrtcVoiceProcessor(std::unique_ptr<webrtc::AudioProcessing> apm)
        : apm_(std::move(apm)), stream_(vexa::audio::speechRate, 1) {}

    void setEchoDelayHint(int milliseconds) override {
        delayHint_ = std::clamp(milliseconds, 0, 500);
    }

private:
    std::optional<PlatformError> processPair(const float* near, float* far,
                                             std::vector<float>& processed) override {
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
    int delayHint_ = 0;
};

// Answers the first failure; the settings are applied in order, Initialize last.
int configure(webrtc::AudioProcessing& apm) {
    const webrtc::StreamConfig mono(vexa::audio::speechRate, 1);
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

Result<std::unique_ptr<VoiceProcessor>> makeWebrtcVoiceProcessor() {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (!apm) return tl::unexpected(apmError(webrtc::AudioProcessing::kCreationFailedError));
    if (const int status = configure(*apm); status != webrtc::AudioProcessing::kNoError) {
        return tl::unexpected(apmError(status));
    }
    return std::make_unique<WebrtcVoiceProcessor>(std::move(apm));
}
