#pragma once

#include <cstddef>
#include <deque>

namespace vexa::audio {

// Where the echo stands in an echo canceller's filter, followed over time. A linear filter cannot
// follow an echo path that slides: a fraction of a sample a second loses most of the echo. A
// slide that neither end's arrivals show (a path through another program's resampler, or two
// clocks whose ratio the arrivals do not give yet) shows in the filter as its peak moving, and
// taking the far end a little faster or slower holds the peak still.
//
// Positions are gathered for `measureSeconds` at least, and up to `longestMeasureSeconds` while
// their slope is not yet known; a slope that stands off 0 by three of its standard errors asks
// for a change of speed of `gain` times the slope. The positions before a
// change say nothing of the slide after it, so they are dropped, as they are when a position
// jumps away from the others (the path changed: another device, the filter starting over).
// While the far end is quiet nothing is seen, and the path may step meanwhile (an output that
// suspended and came back): the positions on each side of a quiet spell are a stretch of their
// own, and the slope is the one within the stretches.
// One thread only.
class EchoPathTracker {
public:
    static constexpr double measureSeconds = 3;
    static constexpr double longestMeasureSeconds = 12;
    static constexpr double gain = 0.6;
    // A slide faster than this (1000 ppm at 16 kHz) is a jump, not a slide.
    static constexpr double fastestSlide = 16;  // samples a second
    static constexpr double jitter = 1;         // samples a position may stray, beyond the slide
    // Positions further apart than this have a quiet spell between them.
    static constexpr double longestStep = 1;  // seconds

    explicit EchoPathTracker(double sampleRate) : sampleRate_(sampleRate) {}

    // The echo's peak stands `position` samples into the filter at `seconds` of microphone time.
    // Answers the change of the far end's speed (far samples per microphone sample) to make now:
    // 0 while the slide is not known or is none.
    double add(double seconds, double position);
    void forget() { points_.clear(); }

private:
    struct Point {
        double seconds;
        double position;
        int stretch;  // heard without a quiet spell
    };
    double significantSlope() const;

    const double sampleRate_;
    std::deque<Point> points_;
    int stretch_ = 0;
};

}  // namespace vexa::audio
