// speexdsp's FFT (the interface of its fftwrap.h) on FFmpeg's real transforms, which use the
// CPU's vector units, in place of speexdsp's scalar FFTPACK (smallft). Same packing and scaling
// as speexdsp's smallft back-end, which its canceller and preprocessor are written for: the
// half-complex order r0, r1, i1, ..., r(n/2); the forward transform divided by its length, the
// inverse not; the input left as it was.
#include <algorithm>
#include <new>

extern "C" {
#include <fftwrap.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace {

struct RealTransforms {
    int size = 0;
    AVTXContext* forward = nullptr;
    av_tx_fn forwardFn = nullptr;
    AVTXContext* inverse = nullptr;
    av_tx_fn inverseFn = nullptr;
    // Aligned as FFmpeg's vector code needs: `size` samples and size / 2 + 1 complex bins.
    float* samples = nullptr;
    float* bins = nullptr;
};

void destroy(RealTransforms* transforms) {
    av_tx_uninit(&transforms->forward);
    av_tx_uninit(&transforms->inverse);
    av_freep(&transforms->samples);
    av_freep(&transforms->bins);
    delete transforms;
}

}  // namespace

// speexdsp asks for even sizes (twice its frame); an odd one, or no memory, gives none.
extern "C" void* spx_fft_init(int size) {
    auto* transforms = new (std::nothrow) RealTransforms;
    if (!transforms) return nullptr;
    transforms->size = size;
    // FFmpeg's own scale is left at 1: its real transforms scale their halves unevenly.
    const float one = 1.0f;
    const bool made =
        size > 0 && size % 2 == 0 &&
        av_tx_init(&transforms->forward, &transforms->forwardFn, AV_TX_FLOAT_RDFT, 0, size,
                   &one, 0) == 0 &&
        av_tx_init(&transforms->inverse, &transforms->inverseFn, AV_TX_FLOAT_RDFT, 1, size,
                   &one, 0) == 0 &&
        (transforms->samples = static_cast<float*>(av_malloc(sizeof(float) * size))) &&
        (transforms->bins = static_cast<float*>(av_malloc(sizeof(float) * (size + 2))));
    if (made) return transforms;
    destroy(transforms);
    return nullptr;
}

extern "C" void spx_fft_destroy(void* table) {
    if (table) destroy(static_cast<RealTransforms*>(table));
}

extern "C" void spx_fft(void* table, float* in, float* out) {
    auto& t = *static_cast<RealTransforms*>(table);
    const float scale = 1.0f / static_cast<float>(t.size);
    std::transform(in, in + t.size, t.samples, [scale](float x) { return x * scale; });
    t.forwardFn(t.forward, t.bins, t.samples, sizeof(float));
    // FFmpeg's bins are (re, im) pairs from 0 to size / 2, whose first and last im are 0.
    out[0] = t.bins[0];
    std::copy(t.bins + 2, t.bins + t.size, out + 1);
    out[t.size - 1] = t.bins[t.size];
}

extern "C" void spx_ifft(void* table, float* in, float* out) {
    auto& t = *static_cast<RealTransforms*>(table);
    t.bins[0] = in[0];
    t.bins[1] = 0;
    std::copy(in + 1, in + t.size - 1, t.bins + 2);
    t.bins[t.size] = in[t.size - 1];
    t.bins[t.size + 1] = 0;
    t.inverseFn(t.inverse, t.samples, t.bins, sizeof(AVComplexFloat));
    std::copy(t.samples, t.samples + t.size, out);
}

