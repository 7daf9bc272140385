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
#include "base/dispatch/serial_queue.h"
#include "capture/audio_devices.h"
#include "capture/capture_engine.h"
#include "meeting/computer/computer_inbox.h"
#include "meeting/computer/computer_queue.h"
#include "meeting/computer/computer_sound.h"
#include "meeting/host/event_stream.h"
#include "meeting/recorder/part_files.h"
#include "meeting/recorder/part_writer.h"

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
    std::function<std::shared_ptr<ComputerSound>(ComputerSound::Deliver)> makeComputerSound;
};

struct RecorderSettings {
    std::filesystem::path dir;
    bool voiceProcessing = true;
    double partSeconds = 60;
    bool soloComputer = false;  // the microphone is replaced by silence
};

// The one recording of a `record` run: the microphone's engine, the sample path into the part
// writer, and the supervision that keeps it alive.
//
// Threads: start, finish, the engine's lifecycle and the supervision run on the main thread and
// own the main-side fields; everything of the part writer runs as tasks on the writer queue; the
// capture thread converts each buffer and waits for the writer queue. The main thread may wait
// for the writer queue, never the reverse.
class Recorder : public std::enable_shared_from_this<Recorder> {
public:
    using TimePoint = Clock::TimePoint;

    static constexpr double sampleRate = 16000;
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
    void receiveComputer(std::vector<float> samples);

    // Supervision, main thread.
    void startWatchdog();
    void check();
    void configurationChanged(std::uint64_t engineId);

    std::int64_t partFrames() const { return partFrames_; }

private:
    struct WriterProgress {
        std::int64_t total = 0;
        std::optional<TimePoint> lastAudioAt;
        bool ready = false;
        std::optional<std::string> lastWriteError;
    };

    Recorder(RecorderPlatform platform, RecorderSettings settings);

    // Engine lifecycle, main thread.
    std::optional<std::string> startEngine();
    void stopEngine();
    static std::string inputName(const capture::DefaultDevices& devices);
    std::string startNote();

    // Sample path.
    void convert(const audio::AudioBuffer& buffer, audio::Resampler& resampler);
    void convertRest(audio::Resampler& resampler);  // main thread, the engine stopped
    void append(std::vector<float>& samples);  // writer queue
    void meter(const std::vector<float>& samples);  // writer queue

    // Supervision, main thread.
    void warnOnce(const std::string& text);
    void restart();
    void rebuild(const capture::DefaultDevices& devices, std::uint64_t engineId,
                 TimePoint askedAt);
    void rebuildFor(const capture::DefaultDevices& devices);
    void configurationChangedTo(const capture::DefaultDevices& devices, std::uint64_t engineId);
    void trackProgress(const WriterProgress& progress, TimePoint now);
    WriterProgress readProgress();

    void fail(const std::string& message);

    RecorderPlatform platform_;

    // Fixed.
    const std::filesystem::path dir_;
    const bool voiceProcessing_;
    const std::int64_t partFrames_;
    const bool soloComputer_;

    // Writer queue only. Declared before the queue, so that the queue's thread has ended before
    // they go.
    PartWriter partWriter_;
    ComputerQueue computerQueue_;
    ComputerInbox computerInbox_;  // any thread
    bool writing_ = false;
    bool ready_ = false;
    std::optional<TimePoint> lastAudioAt_;
    SerialQueue writerQueue_{"vexa-meeting.writer"};

    // Main thread only. The engine goes first, so no capture thread waits on a dead queue.
    TimePoint engineStartedAt_;
    TimePoint startedAt_;
    bool stopping_ = false;
    std::optional<std::string> lastFailure_;
    std::string lastInput_;
    std::unique_ptr<Timer> watchdog_;
    std::int64_t lastTotal_ = 0;
    std::optional<TimePoint> stalledSince_;
    bool reportedStall_ = false;
    std::uint64_t engineId_ = 0;
    bool askingDevices_ = false;  // a rebuild waits for the server's answer
    bool rebuildOwed_ = false;    // a change came while the server did not answer
    // When the sound server last left a question unanswered: it was hung, so the engine's
    // silence since was the server's, and the engine may go on when the server does.
    std::optional<TimePoint> unansweredAt_;
    std::shared_ptr<ComputerSound> computer_;
    std::shared_ptr<audio::Resampler> resampler_;  // the running engine's
    std::unique_ptr<capture::CaptureEngine> engine_;
};

}  // namespace vexa::meeting
