// CPU per second of audio of each stage a recording or the live stream runs through.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/resampler.h"
#include "audio/voice_processor.h"
#include "media/aac_encoder.h"

namespace {

using namespace vexa;
using namespace vexa::audio;
using namespace vexa::media;

// Speech-like test signal: a few harmonics under a syllable-rate envelope, plus a little noise.
std::vector<float> voiceLike(int rate, double seconds) {
    // The fixed seed makes every call repeat the same noise, so runs measure the same input.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.01f);
    std::vector<float> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        double sample = 0;
        for (int h = 1; h <= 6; ++h) sample += std::sin(2 * M_PI * 140 * h * t) / h;
        // The envelope swings between 0 and 1 four times a second; the noise is added outside it,
        // so the quiet stretches are not digital silence.
        out[i] = static_cast<float>(0.2 * envelope * sample) + noise(random);
    }
    return out;
}

// Each iteration encodes one second of audio, so the time reported per iteration is the cost per
// audio second. The encoder is made outside the timed loop and keeps its state from one iteration
// to the next.
void AacEncoderPerAudioSecond(benchmark::State& state) {
    const auto audio = voiceLike(16000, 1);
    auto encoder = makeAacEncoder().value_or(nullptr);
    std::vector<AacPacket> packets;
    for (auto _ : state) {
        packets.clear();
        // 16000 samples make eleven pieces of 1365 and a last one of 985, hence the `min`.
        for (std::size_t i = 0; i < audio.size(); i += 1365) {
            encoder->encode(audio.data() + i, std::min<std::size_t>(1365, audio.size() - i),
                            packets);
        }
        benchmark::DoNotOptimize(packets.data());
    }
}
BENCHMARK(AacEncoderPerAudioSecond)->Unit(benchmark::kMillisecond);

void ResamplerPerAudioSecond(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const auto audio = voiceLike(static_cast<int>(rate), 1);
    auto resampler = makeResampler(rate, 16000);
    // Room for the output of one piece: 4096 samples become about 1365 from 48000 Hz and about
    // 1486 from 44100 Hz. Each call writes over the previous piece.
    std::vector<float> out(2000);
    for (auto _ : state) {
        for (std::size_t i = 0; i < audio.size(); i += 4096) {
            resampler->convert(audio.data() + i, std::min<std::size_t>(4096, audio.size() - i),
                               out.data(), out.size());
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(ResamplerPerAudioSecond)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);

// Argument 0: live, as vexa-mic streams it; 1: as a recording takes it.
void VoiceProcessingPerAudioSecond(benchmark::State& state) {
    const auto near = voiceLike(speechRate, 1);
    // Same seed and formula as `near`, so its first second is identical to it; the extra tenth
    // keeps far-end reads inside the buffer.
    const auto far = voiceLike(speechRate, 1.1);
    auto voice = makeVoiceProcessor(state.range(0) == 0 ? VoiceUse::live : VoiceUse::recording)
                     .value_or(nullptr);
    std::vector<float> out;
    for (auto _ : state) {
        out.clear();
        // Frames are passed whole, without a shorter last one, so the length of `near` has to be a
        // multiple of `frameSize`.
        for (std::size_t i = 0; i < near.size(); i += VoiceProcessor::frameSize) {
            // The far end of each frame goes in before the near end of the same moment, and both
            // calls share `out`, which is emptied once per iteration.
            voice->addFarEnd(far.data() + i, VoiceProcessor::frameSize, out);
            voice->processNear(near.data() + i, VoiceProcessor::frameSize, out);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(VoiceProcessingPerAudioSecond)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
