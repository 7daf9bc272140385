// What writing a part so that it survives a kill costs against writing it plainly: CPU per
// 60 s part (the encoder, the same for both, is left out: packets are made once), the CPU of
// turning the fragments into the regular file at the end, and the bytes the fragments add.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "media/aac_encoder.h"
#include "media/m4a_writer.h"
#include "media/regular_m4a.h"

namespace {

using namespace vexa;
using namespace vexa::media;

constexpr int partSeconds = 60;

std::vector<AacPacket> speechLikePackets() {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.01f);
    std::vector<float> audio(vexa::audio::speechRate * partSeconds);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double t = static_cast<double>(i) / vexa::audio::speechRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        double sample = 0;
        for (int h = 1; h <= 6; ++h) sample += std::sin(2 * M_PI * 140 * h * t) / h;
        audio[i] = static_cast<float>(0.2 * envelope * sample) + noise(random);
    }
    auto encoder = makeAacEncoder().value_or(nullptr);
    std::vector<AacPacket> packets;
    encoder->encode(audio.data(), audio.size(), packets);
    encoder->flush(packets);
    return packets;
}

const std::vector<AacPacket>& packets() {
    static const auto made = speechLikePackets();
    return made;
}

const std::vector<std::uint8_t>& config() {
    static const auto made = [] {
        return makeAacEncoder().value_or(nullptr)->decoderConfig();
    }();
    return made;
}

std::filesystem::path scratch() {
    static const auto dir = [] {
        auto path = std::filesystem::temp_directory_path() / "vexa-bench-parts";
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir / "parte-0001.m4a";
}

using Create = Result<std::unique_ptr<M4aWriter>> (*)(const std::filesystem::path&,
                                                      const std::vector<std::uint8_t>&);

// One whole part, written and finished.
void WholePart(benchmark::State& state, Create create) {
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        std::filesystem::remove(scratch());
        auto writer = create(scratch(), config()).value_or(nullptr);
        for (const auto& packet : packets()) writer->write(packet);
        writer->finish();
        state.PauseTiming();
        bytes = std::filesystem::file_size(scratch());
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK_CAPTURE(WholePart, Plain, createM4a)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(WholePart, CrashSafe, createCrashSafeM4a)->Unit(benchmark::kMillisecond);

// The part while it is open: what is on disk just before it is finished, and its cost.
void OpenPartInFragments(benchmark::State& state) {
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        std::filesystem::remove(scratch());
        auto writer = createCrashSafeM4a(scratch(), config()).value_or(nullptr);
        for (const auto& packet : packets()) writer->write(packet);
        state.PauseTiming();
        bytes = std::filesystem::file_size(scratch());
        writer.reset();  // finishing it is measured apart
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(OpenPartInFragments)->Unit(benchmark::kMillisecond);

// Turning a 60 s part in fragments into the regular file: the work of every rotation and stop.
void FinishingAPart(benchmark::State& state) {
    const auto kept = scratch().parent_path() / "fragmentos.m4a";
    {
        std::filesystem::remove(kept);
        std::filesystem::remove(scratch());
        auto writer = createCrashSafeM4a(scratch(), config()).value_or(nullptr);
        for (const auto& packet : packets()) writer->write(packet);
        std::filesystem::copy_file(scratch(), kept);  // the fragments, before the writer ends
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(scratch());
        std::filesystem::copy_file(kept, scratch());
        state.ResumeTiming();
        benchmark::DoNotOptimize(makeRegularM4a(scratch(), std::nullopt));
    }
}
BENCHMARK(FinishingAPart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
