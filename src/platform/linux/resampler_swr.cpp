#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/resampler.h"

namespace vexa::platform {
namespace {

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

// libswresample's own polyphase filter: a millisecond or two of delay, which a live stream wants.
// Its default 32-tap filter folds an 8.1 kHz tone back into a 16 kHz output at only -13 dB; 64
// taps with the cutoff at 0.92 of Nyquist keep such aliases below -90 dB while 7 kHz loses
// 0.4 dB (measured at 48 and 44.1 kHz input).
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

}  // namespace

std::unique_ptr<Resampler> makeResampler(double inputRate, double outputRate) {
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
    av_opt_set_int(context, "filter_size", 64, 0);
    av_opt_set_double(context, "cutoff", 0.92, 0);
    if (swr_init(context) < 0) {
        swr_free(&context);
        return nullptr;
    }
    return std::make_unique<SwrResampler>(context, inputRate, outputRate);
}

}  // namespace vexa::platform
