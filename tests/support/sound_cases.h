#pragma once

// Which sound servers a test file's cases run on, and what share of the machine they claim, said
// beside the cases. tests/CMakeLists.txt reads every VEXA_SOUND_CASES line of vexa_sound_tests'
// files (one declaration a line: a pattern in quotes, then its needs) and registers each case on
// the servers its declarations give; the compiler checks the words. A case no declaration names
// runs on PulseAudio (unsuffixed) and on PipeWire's own protocol (".pipewire"), claiming what an
// ordinary end-to-end test does.
//
//   VEXA_SOUND_CASES("Suite.*", pulseaudioOnly, tightTiming);
//
// The pattern is one of GoogleTest's filter patterns (no ':' or '-'): a suite, a case, or a
// parameterised case's instances. A case named by several declarations has all their needs.

#include <initializer_list>
#include <string_view>

namespace vexa::testing {

enum class SoundCaseNeed {
    // Runs once, on PulseAudio: its outcome does not depend on the server (the host's side of
    // the pipes, our own files and signals), or what it needs exists on PulseAudio only.
    pulseaudioOnly,
    // About PipeWire's own stack, which PulseAudio does not have.
    pipewireOnly,
    // Runs on PipeWire through libpulse and pipewire-pulse too (".pipewire-pulse"), as a
    // sandbox has it with only the pulse socket.
    alsoPipewirePulse,
    // A tight bound in real time (an answer within seconds, no gap in a tone): claims every
    // real-time slot, so that nothing else with real time runs beside it.
    tightTiming,
    // A long recording against the real clock: claims one real-time slot, and runs where its
    // own declarations say (not as an ordinary case on either server).
    longRecording,
    // Tests the programs of the package this build makes, once that package is made and
    // unpacked; on PulseAudio.
    packaged,
};

constexpr bool isSoundCasesDeclaration(std::string_view pattern,
                                       std::initializer_list<SoundCaseNeed> needs) {
    return !pattern.empty() && pattern.find_first_of(":- \t") == std::string_view::npos &&
           needs.size() > 0;
}

}  // namespace vexa::testing

#define VEXA_SOUND_CASES(pattern, ...)                                               \
    static_assert(                                                                   \
        [] {                                                                         \
            using enum ::vexa::testing::SoundCaseNeed;                               \
            return ::vexa::testing::isSoundCasesDeclaration(pattern, {__VA_ARGS__}); \
        }(),                                                                         \
        "VEXA_SOUND_CASES takes one filter pattern and at least one need")
