// Candidate voice processing chains for the transcription bench.
#include "voice_candidates.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

using vexa::PlatformError;
using vexa::audio::VoiceProcessor;
constexpr int rate = vexa::audio::speechRate;
constexpr std::size_t frameSize = VoiceProcessor::frameSize;

// makeCandidate fills these by position, so the order of the fields matters: a field inserted in
// the middle would shift the values in each longer initializer.
struct SpeexSettings {
    // How much echo the canceller's filter spans; 200 ms is 3200 samples at 16 kHz.
    int filterMs = 200;
    bool residual = false;   // speex's residual echo suppression
    bool denoise = false;    // speex's noise suppression
    int echoSuppress = -40;  // dB, far end alone
    int echoSuppressActive = -15;  // dB, while the near end talks
    bool webrtcAfter = false;  // webrtc high-pass, noise suppression and gain after the canceller
    int noiseSuppress = -15;   // dB
    bool gainAfter = false;    // webrtc high-pass and gain only, after speex
    bool noiseAfterOnly = false;  // webrtc noise suppression only, after speex
    bool speexGain = false;       // speex's own automatic gain
};

// Builds a webrtc stage without echo cancellation, to run behind speex's canceller. The high-pass
// filter is always on; the arguments choose noise suppression and gain.
std::unique_ptr<webrtc::AudioProcessing> webrtcPost(bool noiseSuppression, bool gain = true) {
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    const webrtc::StreamConfig mono(rate, 1);
    apm->high_pass_filter()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm->noise_suppression()->Enable(noiseSuppression);
    // This mode scales the samples themselves and needs no device volume control. The target below
    // is given as decibels under full scale, so 3 means -3 dBFS.
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    apm->gain_control()->set_target_level_dbfs(3);
    apm->gain_control()->set_compression_gain_db(9);
    apm->gain_control()->enable_limiter(true);
    apm->gain_control()->Enable(gain);
    apm->Initialize(webrtc::ProcessingConfig{{mono, mono, mono, mono}});
    return apm;
}

// Speex's echo canceller followed by two optional stages, speex's preprocessor and a webrtc stage.
// Far-end samples only queue up in addFarEnd; processNear does the work, pairing each complete
// microphone frame with one queued far frame and appending one frame of output.
class SpeexChain final : public VoiceProcessor {
public:
    explicit SpeexChain(SpeexSettings settings) : settings_(settings), stream_(rate, 1) {
        echo_ = speex_echo_state_init(static_cast<int>(frameSize), settings.filterMs * rate / 1000);
        int sampleRate = rate;
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &sampleRate);
        // Without residual or denoise there is no preprocessor, and noiseSuppress and speexGain
        // then have no effect.
        if (settings.residual || settings.denoise) {
            pre_ = speex_preprocess_state_init(static_cast<int>(frameSize), rate);
            int denoise = settings.denoise ? 1 : 0;
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &settings_.noiseSuppress);
            int gain = settings.speexGain ? 1 : 0;
            speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &gain);
            if (settings.residual) {
                // Gives the preprocessor access to the canceller's state, from which it estimates
                // the echo that is left over. It keeps this pointer, so echo_ has to outlive pre_.
                speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
                speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &settings_.echoSuppress);
                speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE,
                                     &settings_.echoSuppressActive);
            }
        }
        if (settings.webrtcAfter || settings.gainAfter) post_ = webrtcPost(settings.webrtcAfter);
        // Replaces a stage made on the line above, so noiseAfterOnly wins when several of these
        // flags are set.
        if (settings.noiseAfterOnly) post_ = webrtcPost(true, false);
    }
    ~SpeexChain() override {
        if (pre_) speex_preprocess_state_destroy(pre_);
        speex_echo_state_destroy(echo_);
    }

    std::optional<PlatformError> addFarEnd(const float* samples, std::size_t count,
                                           std::vector<float>&) override {
        far_.insert(far_.end(), samples, samples + count);
        return std::nullopt;
    }
    std::optional<PlatformError> processNear(const float* samples, std::size_t count,
                                             std::vector<float>& processed) override {
        near_.insert(near_.end(), samples, samples + count);
        std::size_t offset = 0;
        // Input need not come in whole frames: with two and a half frames waiting, two are
        // processed and the half stays in near_ for the next call. Erasing once after the loop
        // avoids shifting the buffer for each frame.
        for (; near_.size() - offset >= frameSize; offset += frameSize) frame(near_.data() + offset, processed);
        near_.erase(near_.begin(), near_.begin() + offset);
        return std::nullopt;
    }
    std::optional<PlatformError> flush(std::vector<float>&) override { return std::nullopt; }
    // Kept in samples and 20 ms short of the hint, so an echo arriving slightly early still comes
    // after its reference. A hint of 50 ms gives 30 ms, or 480 samples at 16 kHz; hints up to 20
    // ms give 0.
    void setEchoDelayHint(int milliseconds) override { delay_ = std::max(0, milliseconds - 20) * rate / 1000; }
    // Offline, both ends come on one clock: nothing to learn.
    void timeArrivalsOn(const vexa::Clock&) override {}

private:
    static spx_int16_t toShort(float s) {
        // Clamping comes before the narrowing, so 1.5 becomes 32767 rather than wrapping to a
        // negative value.
        return static_cast<spx_int16_t>(std::clamp(std::lround(s * 32767.0f), -32768L, 32767L));
    }

    void frame(const float* near, std::vector<float>& processed) {
        spx_int16_t mic[frameSize], far[frameSize] = {}, out[frameSize];
        // The reference is held back by the expected delay so the filter spends its length on
        // the echo's tail, not on the way to it.
        if (far_.size() >= frameSize + static_cast<std::size_t>(delay_)) {
            // Until the queue holds the delay plus one frame, `far` stays zero and the canceller
            // sees a silent far end. After that one frame leaves per call, which keeps the lag
            // constant, rounded up to whole frames.
            for (std::size_t i = 0; i < frameSize; ++i) far[i] = toShort(far_[i]);
            far_.erase(far_.begin(), far_.begin() + frameSize);
        }
        for (std::size_t i = 0; i < frameSize; ++i) mic[i] = toShort(near[i]);
        speex_echo_cancellation(echo_, mic, far, out);
        // Works in place on the canceller's output and must follow it, since residual suppression
        // draws on the echo state just updated for this frame.
        if (pre_) speex_preprocess_run(pre_, out);
        float result[frameSize];
        for (std::size_t i = 0; i < frameSize; ++i) result[i] = out[i] / 32768.0f;
        if (post_) {
            // Input and output point to the same buffer, so this stage also works in place; equal
            // stream formats keep the frame's length.
            const float* in[] = {result};
            float* outs[] = {result};
            post_->ProcessStream(in, stream_, stream_, outs);
        }
        processed.insert(processed.end(), result, result + frameSize);
    }

    SpeexSettings settings_;
    SpeexEchoState* echo_ = nullptr;
    SpeexPreprocessState* pre_ = nullptr;
    std::unique_ptr<webrtc::AudioProcessing> post_;
    webrtc::StreamConfig stream_;
    // A vector because frame needs contiguous samples, while far_ is a deque because it is
    // consumed from the front one sample at a time.
    std::vector<float> near_;
    std::deque<float> far_;
    int delay_ = 0;
};

}  // namespace

// The set the bench runs when no chain is named. makeCandidate knows further ones, such as
// "speex-30" and "speex-res+ns", which run only when asked for.
std::vector<std::string> candidateNames() {
    return {"webrtc", "speexdsp", "speexdsp-recording", "speex", "speex-quiet", "speex+webrtc", "speex-res+webrtc", "speex-deep", "speex-deep+agc"};
}

std::unique_ptr<VoiceProcessor> makeCandidate(const std::string& name) {
    // A factory that fails also ends up as null here, so the caller can't tell it from an unknown
    // name.
    if (name == "webrtc") return makeWebrtcVoiceProcessor().value_or(nullptr);
    if (name == "speexdsp") return vexa::audio::makeVoiceProcessor().value_or(nullptr);
    if (name == "speexdsp-recording") {
        return vexa::audio::makeVoiceProcessor(vexa::audio::VoiceUse::recording)
            .value_or(nullptr);
    }
    if (name == "speex") return std::make_unique<SpeexChain>(SpeexSettings{200, true, true});
    if (name == "speex-quiet") return std::make_unique<SpeexChain>(SpeexSettings{200, true, true, -50, -10});
    // With residual and denoise off no preprocessor is made, so the two zero echo levels are not
    // used; webrtc alone does the noise suppression and gain.
    if (name == "speex+webrtc") return std::make_unique<SpeexChain>(SpeexSettings{200, false, false, 0, 0, true});
    if (name == "speex-res+webrtc") {
        return std::make_unique<SpeexChain>(SpeexSettings{200, true, false, -40, -10, true});
    }
    if (name == "speex-deep") return std::make_unique<SpeexChain>(SpeexSettings{200, true, true, -60, -15, false, -25});
    if (name == "speex-30") return std::make_unique<SpeexChain>(SpeexSettings{200, true, true, -60, -15, false, -30});
    if (name == "speex-70") return std::make_unique<SpeexChain>(SpeexSettings{200, true, true, -70, -15, false, -30});
    if (name == "speex-30+agc") {
        // The values run through to the tenth field: both webrtc flags between -30 and the last
        // value are false, and the final true turns on speex's own gain.
        return std::make_unique<SpeexChain>(
            SpeexSettings{200, true, true, -60, -15, false, -30, false, false, true});
    }
    if (name == "speex-30+ns") {
        return std::make_unique<SpeexChain>(SpeexSettings{200, true, true, -60, -15, false, -30, false, true});
    }
    if (name == "speex-res+ns") {
        return std::make_unique<SpeexChain>(SpeexSettings{200, true, false, -60, -15, false, -15, false, true});
    }
    if (name == "speex-deep+agc") {
        // Same as "speex-deep" with gainAfter set, which adds webrtc's high-pass and gain but
        // leaves noise suppression to speex.
        return std::make_unique<SpeexChain>(SpeexSettings{200, true, true, -60, -15, false, -25, true});
    }
    return nullptr;
}
