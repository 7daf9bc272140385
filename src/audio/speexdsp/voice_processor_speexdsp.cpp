#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <vector>

#include "audio/far_end_pairing.h"
#include "audio/voice_processor.h"

namespace vexa::audio {
namespace {

// The canceller's filter: its length, for the room's reflections and the slack between the two
// streams' buffering, and how far before the hinted delay it starts, since the hint is a guess.
// Echoes beyond its end are left to the residual suppression.
constexpr int echoTailMs = 300;
constexpr int hintMarginMs = 40;
// While only the far end talks, what is left of its echo is pushed this far down; while both
// talk, only this far, so the near end's words survive.
constexpr int residualEchoSuppressionDb = -60;
constexpr int residualEchoSuppressionWhileTalkingDb = -15;
constexpr int noiseSuppressionDb = -30;
// Every half second of a far end that plays, where the filter holds the echo is told to the
// pairing, which holds it still (see EchoPathTracker).
constexpr std::size_t lookEverySamples = speechRate / 2;
// The most frames speexdsp works at once (see VoiceUse): a recording's microphone lump, which
// comes at once anyway.
constexpr std::size_t mostFramesAtOnce = VoiceProcessor::lumpFrames;
// A far end quieter than this (mean square, about -50 dBFS) teaches the filter too little.
constexpr double audibleFarEnd = 1e-5;
// The echo's peak must stand out of the filter (its square this many times the filter's mean
// square): a filter that holds no echo has its largest tap anywhere.
constexpr double clearPeak = 100;

// Where the largest tap of `filter` stands, between taps by a parabola through it and its
// neighbours; none while it does not stand out.
std::optional<double> echoPeak(const std::vector<spx_int32_t>& filter) {
    std::size_t peak = 0;
    double squares = 0;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const double tap = filter[i];
        squares += tap * tap;
        if (std::fabs(tap) > std::fabs(static_cast<double>(filter[peak]))) peak = i;
    }
    const double top = std::fabs(static_cast<double>(filter[peak]));
    if (peak == 0 || peak + 1 >= filter.size() ||
        !(top * top * static_cast<double>(filter.size()) >= clearPeak * squares)) {
        return std::nullopt;
    }
    const double before = std::fabs(static_cast<double>(filter[peak - 1]));
    const double after = std::fabs(static_cast<double>(filter[peak + 1]));
    const double curvature = before - 2 * top + after;
    const double offset = curvature < 0 ? 0.5 * (before - after) / curvature : 0;
    return static_cast<double>(peak) + offset;
}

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
// words (webrtc-audio-processing 0.3's canceller gates them, and a recognizer lost more), and it
// takes the far end well down when that talks alone (bench/transcription_bench.cpp).
// Its far end is paired with the microphone frame for frame, but its linear filter needs that far
// end on the microphone's clock without the least slide: a tenth of a sample a second costs it
// echo. So every half second of far-end sound it tells the pairing where its filter holds the
// echo, and the pairing takes the far end faster or slower to hold it still (EchoPathTracker):
// clocks apart keep the echo cut within seconds instead of losing it until their ratio is learnt
// from the arrivals. A slide faster than EchoPathTracker's limit is left to that ratio, and a
// path that wanders to and fro (a loopback adjusting its rate) is followed only in part.
// No automatic gain: every gain tried after the canceller (webrtc's, speexdsp's own) brought
// back much of the far end talking alone on the transcription bench.
class SpeexVoiceProcessor final : public PairedVoiceProcessor {
public:
    bool valid() const { return echo_ && preprocess_; }

    explicit SpeexVoiceProcessor(VoiceUse use)
        : run_(use == VoiceUse::recording ? mostFramesAtOnce * frameSize : frameSize),
          echo_(speex_echo_state_init(static_cast<int>(run_), echoTailMs * speechRate / 1000)),
          preprocess_(speex_preprocess_state_init(static_cast<int>(run_), speechRate)) {
        if (!valid()) return;
        spx_int32_t filterLength = 0;
        speex_echo_ctl(echo_.get(), SPEEX_ECHO_GET_IMPULSE_RESPONSE_SIZE, &filterLength);
        filter_.resize(static_cast<std::size_t>(std::max(filterLength, spx_int32_t{0})));
        int rate = speechRate;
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

    // The preprocessor adds each run to the overlap of the one before: what comes out is the
    // run before it.
    std::size_t latencyFrames() const override { return run_; }

    void setEchoDelayHint(int milliseconds) override {
        holdBack_ = static_cast<std::size_t>(std::clamp(milliseconds - hintMarginMs, 0, 500)) *
                    speechRate / 1000;
    }

private:
    // Takes each microphone frame with the far end as it was `holdBack_` earlier, or silence
    // while the far end has not come that far, so the filter spends its length on the echo, not
    // on the way to it.
    std::optional<PlatformError> processPair(const float* near, float* far,
                                             std::vector<float>& processed) override {
        heldBack_.insert(heldBack_.end(), far, far + frameSize);
        spx_int16_t* reference = reference_ + held_;
        if (heldBack_.size() >= frameSize + holdBack_) {
            std::transform(heldBack_.begin(), heldBack_.begin() + frameSize, reference, toShort);
            heldBack_.erase(heldBack_.begin(), heldBack_.begin() + frameSize);
        } else {
            std::fill(reference, reference + frameSize, spx_int16_t{0});
        }
        std::transform(near, near + frameSize, microphone_ + held_, toShort);
        held_ += frameSize;
        if (held_ == run_) process(processed);
        return std::nullopt;
    }

    // Frames still waiting for the rest of their run go with silence after them.
    std::optional<PlatformError> flushHeld(std::vector<float>& processed) override {
        if (held_ == 0) return std::nullopt;
        std::fill(microphone_ + held_, microphone_ + run_, spx_int16_t{0});
        std::fill(reference_ + held_, reference_ + run_, spx_int16_t{0});
        process(processed);
        return std::nullopt;
    }

    // Appends as many processed samples as were held.
    void process(std::vector<float>& processed) {
        spx_int16_t out[mostFramesAtOnce * frameSize];
        speex_echo_cancellation(echo_.get(), microphone_, reference_, out);
        speex_preprocess_run(preprocess_.get(), out);
        for (std::size_t i = 0; i < held_; ++i) {
            processed.push_back(static_cast<float>(out[i]) / 32768.0f);
        }
        held_ = 0;
        followTheEcho(reference_);
    }

    void followTheEcho(const spx_int16_t* reference) {
        for (std::size_t i = 0; i < run_; ++i) {
            const double sample = reference[i] / 32768.0;
            farSquares_ += sample * sample;
        }
        samplesLooked_ += run_;
        if (samplesLooked_ < lookEverySamples) return;
        const bool audible =
            farSquares_ / static_cast<double>(samplesLooked_) >= audibleFarEnd;
        samplesLooked_ = 0;
        farSquares_ = 0;
        if (!audible || filter_.empty()) return;
        speex_echo_ctl(echo_.get(), SPEEX_ECHO_GET_IMPULSE_RESPONSE, filter_.data());
        if (const auto peak = echoPeak(filter_)) pairing().echoStandsAt(*peak);
    }

    const std::size_t run_;  // samples speexdsp works at once: a frame, or a recording's lump
    std::unique_ptr<SpeexEchoState, EchoStateDeleter> echo_;
    std::unique_ptr<SpeexPreprocessState, PreprocessStateDeleter> preprocess_;
    std::deque<float> heldBack_;  // the far end on its way to the filter, `holdBack_` long
    std::size_t holdBack_ = 0;
    // The frames of a run so far: `held_` samples of each end.
    spx_int16_t microphone_[mostFramesAtOnce * frameSize] = {};
    spx_int16_t reference_[mostFramesAtOnce * frameSize] = {};
    std::size_t held_ = 0;
    std::vector<spx_int32_t> filter_;  // the canceller's taps, read now and then
    std::size_t samplesLooked_ = 0;    // since the echo was last looked for
    double farSquares_ = 0;            // of the far end meanwhile
};

}  // namespace

Result<std::unique_ptr<VoiceProcessor>> makeVoiceProcessor(VoiceUse use) {
    auto processor = std::make_unique<SpeexVoiceProcessor>(use);
    if (!processor->valid()) {
        return tl::unexpected(PlatformError{"no se pudo preparar el cancelador de eco", -1});
    }
    return processor;
}

}  // namespace vexa::audio
