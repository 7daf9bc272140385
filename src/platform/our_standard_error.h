#pragma once

namespace vexa::platform {

// Standard error is part of what the host reads: vexa-mic's status lines, a merge's export
// diagnostics, and nothing else. The libraries we use write there too, in their own words
// (speexdsp's "echo canceller ... got slapped (reset)" in the middle of a stream, libpulse's log
// when PULSE_LOG asks for it). So on its first call this sets the descriptor aside for our own
// lines and points standard error itself at /dev/null; call it at the start of main, before any
// library can write. Answers the descriptor our lines go to: standard error as it is when it
// cannot be set aside (closed, or no /dev/null).
int ourStandardError();

}  // namespace vexa::platform
