#pragma once

namespace vexa {

// Standard error is part of what the host reads: vexa-mic's status lines, a merge's export
// diagnostics, and nothing else. The libraries we use write there too, in their own words,
// through C's `stderr` stream (speexdsp's "echo canceller ... got slapped (reset)" in the middle
// of a stream, libpulse's log when PULSE_LOG asks for it). This points that stream at /dev/null;
// our own lines are written to the descriptor itself, and so are a sanitizer's reports. Call it
// at the start of main, before any other thread runs.
void silenceLibrariesOnStandardError();

}  // namespace vexa
