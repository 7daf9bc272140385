#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/resampler.h"
#include "base/clock.h"
#include "base/dispatch/main_queue.h"
#include "capture/audio_devices.h"
#include "capture/capture_engine.h"
#include "meeting/computer/computer_sound.h"
#include "meeting/host/codes.h"
#include "meeting/host/event_stream.h"
#include "meeting/recorder/meeting_folder.h"
#include "meeting/recorder/part_files.h"
#include "meeting/recorder/sample_path.h"
#include "meeting/recorder/track_folders.h"

namespace vexa::meeting {

// What a recording runs on. Tests hand in fakes; `exit` ends the process (a test's throws).
struct RecorderPlatform {
    EventSink& events;
    const Clock& clock;
    MainQueue& mainQueue;
    capture::AudioDevices& devices;
    std::function<std::unique_ptr<capture::CaptureEngine>()> makeEngine;
    PartFiles& partFiles;
    std::function<void(int status)> exit;
    // The capture of what the computer plays; none when absent.
    std::function<std::shared_ptr<ComputerSound>(ComputerDelivery)> makeComputerSound;
};

struct RecorderSettings {
    MeetingFolder folder;
    bool voiceProcessing = true;
    double partSeconds = 60;
    bool soloComputer = false;  // the microphone is replaced by silence
    std::string chosenMicrophone = {};  // a server name or description; empty: the default
    // The microphone and the computer's sound kept apart too, each in its folder; held.
    std::optional<TrackFolders> tracks = {};
};

// The one recording of a `record` run: the microphone's engine, the sample path into the part
// files, and the supervision that keeps it alive.
//
// Threads: start, finish, the engine's lifecycle and the supervision run on the main thread and
// own the fields here; the sample path owns the writer queue and what runs on it; the capture
// thread hands each buffer to the sample path. The main thread may wait for the writer queue,
// never the reverse.
class Recorder : public std::enable_shared_from_this<Recorder> {
public:
    using TimePoint = Clock::TimePoint;

    static constexpr std::size_t tapFrames = 4096;  // at 48 kHz; as long at other rates
    static constexpr std::chrono::seconds silentRestart{5};
    static constexpr std::chrono::seconds stalledError{10};
    static constexpr std::chrono::seconds startDeadline{3};
    static constexpr std::chrono::milliseconds startPause{250};
    static constexpr std::chrono::seconds watchdogPeriod{1};
    // A sound server that takes this long to say which microphone is the default was hung.
    static constexpr std::chrono::seconds slowAnswer{1};

    static std::shared_ptr<Recorder> make(RecorderPlatform platform, RecorderSettings settings);
    ~Recorder();

    // Main thread, once: returns with the recording running, or ends the process with status 1.
    void start();
    // Main thread: stops everything, emits `stopped` and ends the process with status 0. A
    // second call finds the finish under way and does nothing.
    void finish();

    // The computer's own sound, 16 kHz mono, from any thread; it is mixed into the microphone.
    void receiveComputer(ComputerSource source, std::vector<float> samples,
                         std::optional<audio::CaptureTime> playedAt = std::nullopt);
    void endComputer(ComputerSource source);

    // Supervision, main thread.
    void startWatchdog();
    void check();
    void configurationChanged(std::uint64_t engineId);

private:
    // What the watchdog keeps between its ticks.
    struct Supervision {
        std::unique_ptr<Timer> watchdog;
        std::optional<std::string> lastFailure;
        // Stall tracking: the writer's total when it last grew.
        std::int64_t lastTotal = 0;
        std::optional<TimePoint> stalledSince;
        bool reportedStall = false;
        // Device questions.
        bool askingDevices = false;  // a rebuild waits for the server's answer
        bool rebuildOwed = false;    // a change came while the server did not answer
        // When the sound server last left a question unanswered: it was hung, so the engine's
        // silence since was the server's, and the engine may go on when the server does.
        std::optional<TimePoint> unansweredAt;
    };

    Recorder(RecorderPlatform platform, RecorderSettings settings);

    // Engine lifecycle, main thread.
    // Why it did not start, with the code of the cause.
    std::optional<Said> startEngine();
    void stopEngine();
    static std::string inputName(const capture::DefaultDevices& devices);
    bool isChosen(const std::optional<capture::AudioDevice>& input) const;
    std::string startNote();

    // Supervision, main thread.
    void warnOnce(std::string_view code, const std::string& text);
    void restart();
    void rebuild(const capture::DefaultDevices& devices, std::uint64_t engineId,
                 TimePoint askedAt);
    void rebuildFor(const capture::DefaultDevices& devices);
    void configurationChangedTo(const capture::DefaultDevices& devices, std::uint64_t engineId);
    void trackProgress(const SamplePath::Progress& progress, TimePoint now);

    void fail(std::string_view code, const std::string& message);

    RecorderPlatform platform_;

    const bool voiceProcessing_;
    const bool keepsTracks_;
    const std::string chosenMicrophone_;

    SamplePath samplePath_;

    // Main thread only.
    TimePoint engineStartedAt_;
    TimePoint startedAt_;
    bool stopping_ = false;
    std::string lastInput_;
    std::uint64_t engineId_ = 0;
    Supervision supervision_;
    std::shared_ptr<ComputerSound> computer_;
    std::shared_ptr<audio::Resampler> resampler_;  // the running engine's
    // Declared last, so it goes first: no capture thread waits on the writer queue once it is gone.
    std::unique_ptr<capture::CaptureEngine> engine_;
};

}  // namespace vexa::meeting
