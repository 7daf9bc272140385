#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/audio_devices.h"
#include "capture/capture_engine.h"

namespace vexa::capture::fake {

class FakeCaptureEngine;

// The microphone behind every FakeCaptureEngine a test lets the code make: the test sets what
// the next engines report and how they fail, and reaches each engine made to drive it.
class FakeMicrophone {
public:
    audio::AudioFormat format{48000, 1};                              // what inputFormat() reports
    std::optional<PlatformError> voiceProcessingFailure;       // enableVoiceProcessing() answer
    std::optional<PlatformError> serverProblem;                // why a format is not usable
    std::deque<std::optional<PlatformError>> startResults;     // consumed one per start()

    // A factory for the code under test; engines it makes stay reachable through engines().
    std::function<std::unique_ptr<CaptureEngine>()> factory();
    std::vector<FakeCaptureEngine*> engines() const;  // those still alive
    FakeCaptureEngine* latest() const;
    int made() const { return made_; }    // engines made so far
    int stops() const { return stops_; }  // stop() calls so far

private:
    friend class FakeCaptureEngine;
    void forget(FakeCaptureEngine* engine);

    mutable std::mutex mutex_;
    std::vector<FakeCaptureEngine*> engines_;
    std::atomic<int> made_{0};
    std::atomic<int> stops_{0};
};

// An engine whose capture thread is the test: deliver() calls the tap on the calling thread.
class FakeCaptureEngine final : public CaptureEngine {
public:
    explicit FakeCaptureEngine(FakeMicrophone& microphone) : microphone_(microphone) {}
    ~FakeCaptureEngine() override { microphone_.forget(this); }

    std::optional<PlatformError> enableVoiceProcessing(audio::VoiceUse use) override;
    audio::AudioFormat inputFormat() override { return microphone_.format; }
    std::optional<PlatformError> serverProblem() const override {
        return microphone_.serverProblem;
    }
    void installTap(std::size_t bufferFrames, Tap tap) override;
    void removeTap() override;
    void onConfigurationChange(std::function<void()> changed) override;
    void onServerLost(std::function<void()> lost) override;
    std::optional<PlatformError> start() override;
    void stop() override;
    bool isRunning() override;

    // Driving it, as the sound server would.
    void deliver(const std::vector<float>& interleaved, std::uint32_t channels = 1,
                 std::optional<audio::CaptureTime> heardAt = std::nullopt);
    void deliverSilence(std::size_t frames);
    // Frames the engine gathers toward its next buffer: stop() hands them to the tap, if any.
    void holdBack(const std::vector<float>& interleaved, std::uint32_t channels = 1);
    void die();                    // the stream failed: not running any more
    void changeConfiguration();    // calls the registered change callback
    void loseServer();             // the server died: not running, and the lost callback called

    bool voiceProcessing() const { return voiceProcessing_; }
    audio::VoiceUse voiceUse() const { return voiceUse_; }
    bool started() const { return started_; }
    bool stopped() const { return stopped_; }
    bool hasTap() const;
    std::size_t bufferFrames() const { return bufferFrames_; }

private:
    FakeMicrophone& microphone_;
    mutable std::mutex mutex_;
    Tap tap_;
    std::function<void()> changed_;
    std::function<void()> lost_;
    std::size_t bufferFrames_ = 0;
    std::vector<float> heldBack_;
    std::uint32_t heldChannels_ = 1;
    bool voiceProcessing_ = false;
    audio::VoiceUse voiceUse_ = audio::VoiceUse::live;
    bool started_ = false;
    bool stopped_ = false;
    bool dead_ = false;
};

// Default devices the test sets directly. Answers at once, with what they are when asked,
// unless the test holds the answers back: then they wait for answerHeld(), as the answers of a
// server that takes its time.
class FakeAudioDevices final : public AudioDevices {
public:
    std::optional<AudioDevice> input{AudioDevice{"microfono", "Micrófono de prueba"}};
    std::optional<AudioDevice> output{AudioDevice{"altavoces", "Altavoces de prueba"}};
    std::vector<AudioDevice> playing;
    bool hung = false;     // the server answers nothing: every answer is unknown
    bool holding = false;  // answers wait for answerHeld()

    void ask(Answer answer) override {
        ++asked_;
        if (holding) return held_.push_back(std::move(answer));
        answer(current());
    }
    DefaultDevices askAndWait() override {
        ++asked_;
        return current();
    }

    // Gives every held answer what the devices are now; answers how many there were.
    int answerHeld() {
        auto held = std::move(held_);
        held_.clear();
        for (auto& answer : held) answer(current());
        return static_cast<int>(held.size());
    }
    int asked() const { return asked_; }

private:
    DefaultDevices current() const {
        return hung ? DefaultDevices::unknown() : DefaultDevices{true, input, output, playing};
    }

    std::vector<Answer> held_;
    int asked_ = 0;
};

}  // namespace vexa::capture::fake
