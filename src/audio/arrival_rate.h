#pragma once

#include <cstddef>
#include <deque>
#include <optional>

namespace vexa::audio {

// The rate at which a stream's samples arrive, against the local clock: a straight line through
// (arrival time, samples so far) over the last minute. Two devices' streams give their clocks'
// ratio closely within half a minute, where the queue's level between them, shaken by the
// lumps' varying lateness, needs minutes for as much.
//
// Arrivals are gathered in quarter-second buckets, so that the line costs little however many
// lumps come. A stream that stops for longer than `longestGap` starts afresh: what came before
// its stall says nothing of its pace after. And the first second after a start counts for
// nothing: a server hands over what it held back at once, and a line through that burst leans.
// One thread only.
class ArrivalRate {
public:
    static constexpr double windowSeconds = 60;
    static constexpr double bucketSeconds = 0.25;
    static constexpr double longestGap = 0.5;
    static constexpr double warmUpSeconds = 1;
    // The rate is known once the arrivals span this long.
    static constexpr double shortestSpan = 20;

    // Lateness that lasts (a server buffering differently for a second or two) makes the errors
    // of neighbouring buckets alike, so their spread around the line understates how far the
    // line may be off. The standard error allows for errors held this many buckets at a time.
    static constexpr double alikeBuckets = 8;

    struct Estimate {
        double rate;           // samples a second, or a ratio of two rates
        double standardError;  // of `rate`
    };

    // `samples` arrived at `seconds` (a steady clock's).
    void add(double seconds, std::size_t samples);
    void restart();
    // Samples a second, once known.
    std::optional<double> rate() const;
    std::optional<Estimate> estimate() const;
    // `numerator`'s rate over `denominator`'s (their clocks' ratio), with its standard error.
    static std::optional<Estimate> ratio(const ArrivalRate& numerator,
                                         const ArrivalRate& denominator);

private:
    struct Bucket {
        double start = 0;
        double timeSum = 0;   // seconds from originTime_, of each point
        double countSum = 0;  // samples since originTime_, at each point
        double points = 0;
    };

    std::deque<Bucket> buckets_;
    double originTime_ = 0;
    double total_ = 0;  // samples since the origin
    double last_ = -1;  // time of the latest arrival; negative before any
};

}  // namespace vexa::audio
