#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "audio/resampler.h"

namespace vexa::audio {
namespace {

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// libswresample's own polyphase filter: a millisecond or two of delay, which a live stream wants.
// Its default filter lets tones just above the output's Nyquist fold back into the speech band;
// a longer filter with its cutoff a little below Nyquist keeps them out and the speech whole.
class SwrResampler final : public Resampler {
public:
    SwrResampler(SwrContext* context, double inputRate, double outputRate)
        : context_(context), inputRate_(inputRate), outputRate_(outputRate) {}

    std::size_t convert(const float* input, std::size_t frames, float* output,
                        std::size_t capacity) override {
        const auto* in = reinterpret_cast<const std::uint8_t*>(input);
        auto* out = reinterpret_cast<std::uint8_t*>(output);
        const int produced = swr_convert(context_.get(), &out, static_cast<int>(capacity), &in,
                                         static_cast<int>(frames));
        return produced > 0 ? static_cast<std::size_t>(produced) : 0;
    }

    // No input at all is libswresample's way to say the input ended.
    std::size_t flush(float* output, std::size_t capacity) override {
        auto* out = reinterpret_cast<std::uint8_t*>(output);
        const int produced =
            swr_convert(context_.get(), &out, static_cast<int>(capacity), nullptr, 0);
        return produced > 0 ? static_cast<std::size_t>(produced) : 0;
    }

    std::size_t delay() const override {
        const auto held = swr_get_delay(context_.get(), static_cast<std::int64_t>(outputRate_));
        return held > 0 ? static_cast<std::size_t>(held) : 0;
    }
    double inputRate() const override { return inputRate_; }
    double outputRate() const override { return outputRate_; }

private:
    std::unique_ptr<SwrContext, SwrDeleter> context_;
    double inputRate_;
    double outputRate_;
};

// Equal rates: the samples as they are. libswresample would copy them too, but through its
// buffers and checks on every call, which cost a live stream of many calls a second more than
// the copy itself.
class PassThrough final : public Resampler {
public:
    explicit PassThrough(double rate) : rate_(rate) {}

    std::size_t convert(const float* input, std::size_t frames, float* output,
                        std::size_t capacity) override {
        if (held_.empty() && frames <= capacity) {
            std::copy(input, input + frames, output);
            return frames;
        }
        held_.insert(held_.end(), input, input + frames);
        return flush(output, capacity);
    }

    // Hands on what did not fit the output before.
    std::size_t flush(float* output, std::size_t capacity) override {
        const std::size_t count = std::min(capacity, held_.size());
        std::copy(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count), output);
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
    }

    std::size_t delay() const override { return held_.size(); }
    double inputRate() const override { return rate_; }
    double outputRate() const override { return rate_; }

private:
    double rate_;
    std::vector<float> held_;  // what did not fit the output yet
};

// libswresample's compensation: over the next `distance` output samples it plays `delta` samples
// more (or fewer) than the nominal ratio gives, by moving its filter's step, not by dropping or
// repeating samples. Set anew on every change, with a distance far beyond one call, it is a
// steady speed as fine as the clocks' differences it has to follow.
class SwrSpeedResampler final : public SpeedAdjustableResampler {
public:
    SwrSpeedResampler(SwrContext* context, double rate) : context_(context), rate_(rate) {}

    std::size_t convert(const float* input, std::size_t frames, float* output,
                        std::size_t capacity) override {
        // A null input would tell libswresample the stream ended.
        static const float nothing = 0;
        const auto* in = reinterpret_cast<const std::uint8_t*>(frames > 0 ? input : &nothing);
        auto* out = reinterpret_cast<std::uint8_t*>(output);
        const int produced = swr_convert(context_.get(), &out, static_cast<int>(capacity), &in,
                                         static_cast<int>(frames));
        return produced > 0 ? static_cast<std::size_t>(produced) : 0;
    }

    void setSpeed(double speed) override {
        constexpr int distance = 1 << 24;
        const auto delta = static_cast<int>(std::lround((1.0 - speed) * distance));
        swr_set_compensation(context_.get(), delta, distance);
    }

    std::size_t held() const override {
        const auto held = swr_get_delay(context_.get(), static_cast<std::int64_t>(rate_));
        return held > 0 ? static_cast<std::size_t>(held) : 0;
    }

private:
    std::unique_ptr<SwrContext, SwrDeleter> context_;
    double rate_;
};

SwrContext* makeContext(double inputRate, double outputRate, bool alwaysFilter) {
    if (!(inputRate > 0) || !(outputRate > 0) || inputRate > INT32_MAX || outputRate > INT32_MAX) {
        return nullptr;
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_FLT,
                            static_cast<int>(std::lround(outputRate)), &mono, AV_SAMPLE_FMT_FLT,
                            static_cast<int>(std::lround(inputRate)), 0, nullptr) < 0) {
        return nullptr;
    }
    if (alwaysFilter) {
        // Equal rates would otherwise be copied through, and then no speed can be set. The
        // cutoff at the full band: at speed 1 the filter then passes samples through unchanged,
        // and within a percent of it nothing folds back that speech or music holds.
        av_opt_set_int(context, "flags", SWR_FLAG_RESAMPLE, 0);
        av_opt_set_double(context, "cutoff", 1.0, 0);
    } else {
        av_opt_set_int(context, "filter_size", 64, 0);
        av_opt_set_double(context, "cutoff", 0.92, 0);
    }
    if (swr_init(context) < 0) {
        swr_free(&context);
        return nullptr;
    }
    return context;
}

}  // namespace

std::unique_ptr<Resampler> makeResampler(double inputRate, double outputRate) {
    if (inputRate == outputRate && inputRate > 0 && inputRate <= INT32_MAX) {
        return std::make_unique<PassThrough>(inputRate);
    }
    auto* context = makeContext(inputRate, outputRate, false);
    if (!context) return nullptr;
    return std::make_unique<SwrResampler>(context, inputRate, outputRate);
}

std::unique_ptr<SpeedAdjustableResampler> makeSpeedAdjustableResampler(double rate) {
    auto* context = makeContext(rate, rate, true);
    if (!context) return nullptr;
    return std::make_unique<SwrSpeedResampler>(context, rate);
}

}  // namespace vexa::audio
