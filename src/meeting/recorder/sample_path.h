#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "audio/resampler.h"
#include "base/clock.h"
#include "base/dispatch/serial_queue.h"
#include "meeting/computer/computer_inbox.h"
#include "meeting/computer/computer_queue.h"
#include "meeting/host/event_stream.h"
#include "meeting/recorder/part_files.h"
#include "meeting/recorder/part_writer.h"
#include "meeting/recorder/track_folders.h"
#include "meeting/recorder/track_writers.h"

namespace vexa::meeting {

// The way of the microphone's samples: from the capture thread through conversion to 16 kHz,
// onto the writer queue, mixed with the computer's sound, into the part files, and metered
// (`ready` once, then a `level` for every buffer). With track folders, the microphone and the
// computer's sound that made each buffer of the mix go into tracks of their own as well.
//
// A microphone buffer that says when it was heard waits on the writer queue, for at most
// `longestWait`, until the computer's sound that played meanwhile has come: the taps hand theirs
// over in lumps of their own, at times later than the microphone's, and the buffer is mixed with
// what played while it was heard (see ComputerQueue).
//
// Owns the writer queue and everything that runs on it. The main thread may wait for the writer
// queue, never the reverse.
class SamplePath {
public:
    using TimePoint = Clock::TimePoint;

    // What the supervision reads of the writer's progress.
    struct Progress {
        std::int64_t total = 0;
        std::optional<TimePoint> lastAudioAt;
        bool ready = false;
        std::optional<std::string> lastWriteError;
    };
    // What the recording leaves behind.
    struct Recorded {
        std::int64_t frames = 0;  // in the mixed parts' files
        std::int64_t parts = 0;
        std::int64_t taken = 0;          // frames of the mix handed to the part writer
        std::vector<std::string> files;  // finished with audio: the mix's, then the tracks'
        std::filesystem::path rescue;    // where the mix went once its folder refused it
        std::optional<std::string> lastWriteError;
        // Each track that went to a rescue folder, by its name, and where.
        std::vector<std::pair<std::string, std::filesystem::path>> trackRescues;
    };

    // Numbering continues after `lastExistingPart`, which the caller reads from `folder` (and
    // the track folders) before the folders move in; `soloComputer` replaces the microphone with
    // silence.
    SamplePath(MeetingFolder&& folder, std::int64_t lastExistingPart,
               std::int64_t partFrames, bool soloComputer, EventSink& events, const Clock& clock,
               PartFiles& partFiles, std::optional<TrackFolders>&& tracks = std::nullopt);

    // Capture thread, or the main thread for the last buffer an engine hands over as it stops.
    void convert(const audio::AudioBuffer& buffer, audio::Resampler& resampler);
    // Main thread, once the engine has stopped.
    void convertRest(audio::Resampler& resampler);
    // The computer's own sound, 16 kHz mono, from any thread: each source's in its order (with
    // the time it played, where known), and its end once it delivers no more.
    void receiveComputer(ComputerSource source, std::vector<float> samples,
                         std::optional<audio::CaptureTime> playedAt = std::nullopt);
    void endComputer(ComputerSource source);

    // Main thread: buffers are written from an engine about to start on.
    void startWriting();
    // Main thread: the engine did not start after all.
    void stopWriting();
    // Main thread, the engine stopped and its last buffers written: the part and the stream end.
    void endStream();

    // Main thread.
    Progress progress();
    Recorded recorded();

    static constexpr double longestWait = 0.4;  // seconds of microphone sound held back

private:
    struct Heard {
        std::vector<float> samples;
        std::optional<audio::CaptureTime> at;
    };

    // Writer queue.
    void append(std::vector<float>& samples, std::optional<audio::CaptureTime> heardAt);
    void writeHeard(bool all);  // those whose computer's sound came, or all
    void write(Heard& heard);
    void mix(std::vector<float>& samples, std::optional<audio::CaptureTime> heardAt);
    void meter(const std::vector<float>& samples);

    const bool soloComputer_;
    EventSink& events_;
    const Clock& clock_;

    // Writer queue only. The tracks' writers go after the mix's, whose notes pass through them.
    std::unique_ptr<TrackWriters> tracks_;
    PartWriter partWriter_;
    std::vector<float> microphone_, computer_;  // what made the buffer of the mix being written
    ComputerQueue computerQueue_;
    ComputerInbox computerInbox_;  // any thread
    std::deque<Heard> heard_;      // waiting for the computer's sound, oldest first
    std::size_t heardSamples_ = 0;
    std::atomic<bool> waiting_{false};  // any thread: something waits in heard_
    bool writing_ = false;
    std::int64_t taken_ = 0;
    bool ready_ = false;
    std::optional<TimePoint> lastAudioAt_;
    // Last, so that its thread ends before the fields its tasks touch go.
    SerialQueue writerQueue_{"vexa-meeting.writer"};
};

}  // namespace vexa::meeting
