// How well voice processing removes the echo of the far end from the microphone, on a simulated
// room: far-end speech through a delayed, attenuated path with reflections, plus near-end speech.
// Prints the echo return loss enhancement once converged, the level change of near-end speech
// alone, the near end's loss while both talk, its loss when the far end plays where the
// microphone does not hear it (a headset), and the CPU cost per second of audio.
//
//   build/vexa-bench-echo [delay-ms] [hint-ms] [chain]
//
// The chain is one of bench/voice_candidates.h: "speexdsp", the programs' as vexa-mic streams it
// (the default), "speexdsp-recording", as a recording takes it, or "webrtc", the one they used
// before.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "audio/voice_processor.h"
#include "voice_candidates.h"

using vexa::audio::VoiceProcessor;

namespace {

std::string chain = "speexdsp";

constexpr int rate = vexa::audio::speechRate;

// Spanish speech from espeak-ng, at the processor's rate, mono float, repeated to `seconds`.
std::vector<float> speech(const std::string& voice, const std::string& text, double seconds) {
    const std::string command = "espeak-ng -v " + voice + " -s 160 --stdout \"" + text +
                                "\" | sox -t wav - -t raw -e float -b 32 -c 1 -r " + std::to_string(rate) + " - "
                                "norm -1 2>/dev/null";
    std::vector<float> once;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        float buffer[4096];
        for (std::size_t n; (n = fread(buffer, sizeof(float), 4096, pipe)) > 0;) {
            once.insert(once.end(), buffer, buffer + n);
        }
        pclose(pipe);
    }
    if (once.empty()) {
        std::fprintf(stderr, "espeak-ng and sox are needed\n");
        std::exit(1);
    }
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = once[i % once.size()];
    return out;
}

// A room: the direct sound after `delayMs` at -6 dB, then reflections decaying over 150 ms.
std::vector<float> echoOf(const std::vector<float>& far, double delayMs) {
    struct Tap {
        double ms;
        double gain;
    };
    std::vector<Tap> taps{{0, 0.5}};
    for (int k = 1; k <= 12; ++k) {
        taps.push_back({12.5 * k, 0.5 * std::pow(0.72, k) * (k % 2 ? -1 : 1)});
    }
    std::vector<float> echo(far.size(), 0.0f);
    for (const auto& tap : taps) {
        const auto offset = static_cast<std::size_t>((delayMs + tap.ms) * rate / 1000);
        for (std::size_t i = offset; i < far.size(); ++i) {
            echo[i] += static_cast<float>(tap.gain * far[i - offset]);
        }
    }
    return echo;
}

double energy(const std::vector<float>& x, double from, double to) {
    double sum = 0;
    for (auto i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate); ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return sum + 1e-20;
}

double db(double ratio) { return 10 * std::log10(ratio); }

std::vector<float> process(const std::vector<float>& far, const std::vector<float>& mic,
                           int hintMs, double& cpuSeconds) {
    auto voice = makeCandidate(chain);
    if (!voice) {
        std::fprintf(stderr, "voice processing %s: unknown, or not set up\n", chain.c_str());
        std::exit(1);
    }
    voice->setEchoDelayHint(hintMs);
    std::vector<float> out;
    out.reserve(mic.size());
    const std::clock_t start = std::clock();
    // Both ends in the lumps in which the capture hands them over.
    constexpr std::size_t lump = VoiceProcessor::frameSize * VoiceProcessor::lumpFrames;
    for (std::size_t i = 0; i + lump <= mic.size(); i += lump) {
        voice->addFarEnd(far.data() + i, lump, out);
        voice->processNear(mic.data() + i, lump, out);
    }
    cpuSeconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    out.resize(mic.size(), 0.0f);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const double delayMs = argc > 1 ? std::atof(argv[1]) : 80;
    const int hintMs = argc > 2 ? std::atoi(argv[2]) : 50;
    if (argc > 3) chain = argv[3];
    const double seconds = 30;
    // Far end talks 0-12 s and 18-30 s; near end 12-30 s: echo alone, near alone, double talk.
    auto far = speech("es", "Buenos días a todos, empezamos la reunión con el informe del "
                            "trimestre y después hablamos del presupuesto del año que viene.",
                      seconds);
    const auto near = [&] {
        auto voice = speech("es+f3", "Perdona, una pregunta sobre las cifras de ventas: "
                                     "¿incluyen las devoluciones de diciembre o no?",
                            seconds);
        for (std::size_t i = 0; i < static_cast<std::size_t>(12 * rate); ++i) voice[i] = 0;
        return voice;
    }();
    for (auto i = static_cast<std::size_t>(12 * rate); i < static_cast<std::size_t>(18 * rate); ++i) {
        far[i] = 0;
    }
    const auto echo = echoOf(far, delayMs);
    std::vector<float> mic(far.size());
    for (std::size_t i = 0; i < mic.size(); ++i) mic[i] = echo[i] + near[i];

    double cpu = 0, cpuNear = 0;
    const auto out = process(far, mic, hintMs, cpu);
    std::vector<float> silentFar(far.size(), 0.0f);
    const auto nearAlone = process(silentFar, near, hintMs, cpuNear);
    // A far end the microphone does not hear (a headset's): the reference only.
    const auto unheard = process(far, near, hintMs, cpuNear);

    std::printf("echo path %.0f ms, delay hint %d ms\n", delayMs, hintMs);
    std::printf("echo return loss enhancement, converged (6-12 s): %.1f dB\n",
                db(energy(mic, 6, 12) / energy(out, 6, 12)));
    // The adaptive gain raises quiet speech on purpose; the echo canceller's own effect on the
    // near end is measured against the same chain run on the near end alone, without a far end.
    std::printf("adaptive gain on near-end speech (13-18 s): %+.1f dB\n",
                db(energy(nearAlone, 13, 18) / energy(near, 13, 18)));
    std::printf("near end alone after the echo, level change (13-18 s): %+.1f dB\n",
                db(energy(out, 13, 18) / energy(nearAlone, 13, 18)));
    std::printf("double talk, near end loss (20-30 s): %.1f dB\n",
                db(energy(nearAlone, 20, 30) / energy(out, 20, 30)));
    std::printf("far end the microphone does not hear, near end loss (20-30 s): %.1f dB\n",
                db(energy(nearAlone, 20, 30) / energy(unheard, 20, 30)));
    std::printf("cpu per audio second: %.1f ms\n", 1000 * cpu / seconds);
    return 0;
}
