#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "platform/far_end_pairing.h"
#include "platform/voice_processor.h"

namespace vexa::platform {
namespace {

// How far the echo may reach past the hint: the room's reflections and the slack between the two
// streams' buffering. Echoes beyond it are left to the residual suppression.
constexpr int echoTailMs = 300;
// The canceller's filter starts this much before the hinted delay, since the hint is a guess.
constexpr int hintMarginMs = 40;
// While only the far end talks, what is left of its echo is pushed this far down; while both
// talk, only this far, so the near end's words survive.
constexpr int residualEchoSuppressionDb = -60;
constexpr int residualEchoSuppressionWhileTalkingDb = -15;
constexpr int noiseSuppressionDb = -30;

spx_int16_t toShort(float sample) {
    return static_cast<spx_int16_t>(std::clamp(std::lround(sample * 32768.0f), -32768L, 32767L));
}

struct EchoStateDeleter {
    void operator()(SpeexEchoState* state) const { speex_echo_state_destroy(state); }
};
struct PreprocessStateDeleter {
    void operator()(SpeexPreprocessState* state) const { speex_preprocess_state_destroy(state); }
};

// speexdsp: a linear echo canceller (MDF) followed by its preprocessor's residual echo and noise
// suppression. Chosen for what a transcriber hears: while both sides talk it keeps the near end's
// words (webrtc-audio-processing 0.3's canceller gates them: a recognizer lost twice as many),
// and it takes the far end 27 dB down when that talks alone (bench/transcription_bench.cpp).
// Its far end is paired with the microphone frame for frame, but its linear filter needs that far
// end on the microphone's clock without the least slide: until the clocks' ratio is learnt from
// the two ends' arrivals (about 20 s), the far end's speed, held while its level stays within a
// tolerance, lets it slide a few samples a second between clocks 300 ppm apart, and less of the
// echo is removed. (Where both ends are on one clock, as with one sound card or on PipeWire, which
// resamples every device to its graph's clock, nothing slides.)
// No automatic gain: every gain tried after the canceller raised what is left of the far end when
// it talks alone by 5-20 dB.
class SpeexVoiceProcessor final : public VoiceProcessor {
public:
    bool valid() const { return echo_ && preprocess_; }

    SpeexVoiceProcessor()
        : echo_(speex_echo_state_init(static_cast<int>(frameSize), echoTailMs * sampleRate / 1000)),
          preprocess_(speex_preprocess_state_init(static_cast<int>(frameSize), sampleRate)) {
        if (!valid()) return;
        int rate = sampleRate;
        speex_echo_ctl(echo_.get(), SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        int on = 1, off = 0;
        int suppressEcho = residualEchoSuppressionDb;
        int suppressEchoWhileTalking = residualEchoSuppressionWhileTalkingDb;
        int suppressNoise = noiseSuppressionDb;
        SpeexPreprocessState* state = preprocess_.get();
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressNoise);
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_.get());
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS, &suppressEcho);
        speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_ECHO_SUPPRESS_ACTIVE,
                             &suppressEchoWhileTalking);
    }

    std::optional<PlatformError> addFarEnd(const float* samples, std::size_t count,
                                           std::vector<float>& processed) override {
        return pairing_.addFarEnd(samples, count, processed);
    }

    std::optional<PlatformError> processNear(const float* samples, std::size_t count,
                                             std::vector<float>& processed) override {
        return pairing_.processNear(samples, count, processed);
    }

    std::optional<PlatformError> flush(std::vector<float>& processed) override {
        return pairing_.flush(processed);
    }
    void timeArrivalsOn(const Clock& clock) override { pairing_.timeArrivalsOn(clock); }

    void setEchoDelayHint(int milliseconds) override {
        holdBack_ = static_cast<std::size_t>(std::clamp(milliseconds - hintMarginMs, 0, 500)) *
                    sampleRate / 1000;
    }

private:
    // Takes each microphone frame with the far end as it was `holdBack_` earlier, or silence
    // while the far end has not come that far, so the filter spends its length on the echo, not
    // on the way to it.
    std::optional<PlatformError> processPair(const float* near, const float* far,
                                             std::vector<float>& processed) {
        heldBack_.insert(heldBack_.end(), far, far + frameSize);
        spx_int16_t microphone[frameSize];
        spx_int16_t reference[frameSize] = {};
        spx_int16_t out[frameSize];
        if (heldBack_.size() >= frameSize + holdBack_) {
            std::transform(heldBack_.begin(), heldBack_.begin() + frameSize, reference, toShort);
            heldBack_.erase(heldBack_.begin(), heldBack_.begin() + frameSize);
        }
        std::transform(near, near + frameSize, microphone, toShort);
        speex_echo_cancellation(echo_.get(), microphone, reference, out);
        speex_preprocess_run(preprocess_.get(), out);
        for (const spx_int16_t sample : out) processed.push_back(static_cast<float>(sample) / 32768.0f);
        return std::nullopt;
    }

    std::unique_ptr<SpeexEchoState, EchoStateDeleter> echo_;
    std::unique_ptr<SpeexPreprocessState, PreprocessStateDeleter> preprocess_;
    std::deque<float> heldBack_;  // the far end on its way to the filter, `holdBack_` long
    std::size_t holdBack_ = 0;
    FarEndPairing pairing_{[this](const float* near, float* far, std::vector<float>& processed) {
        return processPair(near, far, processed);
    }};
};

}  // namespace

std::unique_ptr<VoiceProcessor> makeVoiceProcessor(PlatformError& error) {
    auto processor = std::make_unique<SpeexVoiceProcessor>();
    if (!processor->valid()) {
        error = PlatformError{"speexdsp could not set up its echo canceller", -1};
        return nullptr;
    }
    return processor;
}

}  // namespace vexa::platform
