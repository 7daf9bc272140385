#pragma once
// Where a known signal sits in a recording of it, by cross-correlation: first of the two
// signals' 5 ms envelopes over a wide range of lags, then sample by sample around the best.
#include <optional>

#include "recognizer.h"

namespace vexa::bench {

struct Placement {
    double lag = 0;          // samples from the recording's start to the known signal's start
    double correlation = 0;  // normalised height of the peak, over the known signal's sound
};

// Searches lags from `fromSeconds` to `toSeconds`; nothing when the recording is silent there.
// A range that holds only one placement: speech correlates with the same words said elsewhere.
std::optional<Placement> placeOf(const Signal& known, const Signal& recording, int rate,
                                 double fromSeconds, double toSeconds);

}  // namespace vexa::bench
