/*
 * Stands in for a microphone and its capture engines, with the test playing the sound server. The
 * factory registers each engine with its FakeMicrophone, which holds the settings they share and
 * lets the test find them until they are destroyed. Samples and events then run the registered
 * callbacks on the test's own thread. Those callbacks are copied under the engine's lock and
 * called after it is released, because they may call back into the engine and the mutex is not
 * recursive.
 */
#include "capture/fake/fake_capture.h"

#include <algorithm>

namespace vexa::capture::fake {

// The returned function and the engines keep a reference to this microphone, so it must outlive
// them. The caller owns the engine; the list holds a plain pointer, which the engine's destructor
// removes through forget.
std::function<std::unique_ptr<CaptureEngine>()> FakeMicrophone::factory() {
    return [this]() -> std::unique_ptr<CaptureEngine> {
        auto engine = std::make_unique<FakeCaptureEngine>(*this);
        ++made_;
        std::lock_guard lock(mutex_);
        engines_.push_back(engine.get());
        return engine;
    };
}

std::vector<FakeCaptureEngine*> FakeMicrophone::engines() const {
    std::lock_guard lock(mutex_);
    return engines_;
}

FakeCaptureEngine* FakeMicrophone::latest() const {
    std::lock_guard lock(mutex_);
    // Once the newest engine is destroyed, this gives the newest one still alive.
    return engines_.empty() ? nullptr : engines_.back();
}

void FakeMicrophone::forget(FakeCaptureEngine* engine) {
    std::lock_guard lock(mutex_);
    engines_.erase(std::remove(engines_.begin(), engines_.end(), engine), engines_.end());
}

std::optional<PlatformError> FakeCaptureEngine::enableVoiceProcessing(audio::VoiceUse use) {
    // The failure is not used up: each call fails until the test clears it.
    if (microphone_.voiceProcessingFailure) return microphone_.voiceProcessingFailure;
    voiceProcessing_ = true;
    voiceUse_ = use;
    return std::nullopt;
}

void FakeCaptureEngine::installTap(std::size_t bufferFrames, Tap tap) {
    std::lock_guard lock(mutex_);
    bufferFrames_ = bufferFrames;
    tap_ = std::move(tap);
}

void FakeCaptureEngine::removeTap() {
    std::lock_guard lock(mutex_);
    tap_ = nullptr;
}

void FakeCaptureEngine::onConfigurationChange(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
}

std::optional<PlatformError> FakeCaptureEngine::start() {
    std::optional<PlatformError> result;
    // The queue is shared by the microphone's engines. An empty queue means success, and so does
    // an empty entry: with an error followed by std::nullopt, the first start fails and the second
    // works.
    if (!microphone_.startResults.empty()) {
        result = microphone_.startResults.front();
        microphone_.startResults.pop_front();
    }
    std::lock_guard lock(mutex_);
    // Does not clear stopped_ or dead_, so an engine that was stopped or died does not run again
    // after another start.
    started_ = !result.has_value();
    return result;
}

void FakeCaptureEngine::stop() {
    ++microphone_.stops_;
    Tap tap;
    std::vector<float> rest;
    std::uint32_t channels = 1;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        tap = tap_;
        // Emptying the held samples here means a second stop hands over nothing. Without a tap
        // they are dropped.
        rest.swap(heldBack_);
        channels = heldChannels_;
    }
    // Six held samples in two channels reach the tap as 3 frames.
    if (tap && !rest.empty()) tap(audio::AudioBuffer{rest.data(), rest.size() / channels, channels});
}

void FakeCaptureEngine::holdBack(const std::vector<float>& interleaved, std::uint32_t channels) {
    std::lock_guard lock(mutex_);
    heldBack_.insert(heldBack_.end(), interleaved.begin(), interleaved.end());
    // The latest channel count applies to everything held, so calls between two stops should use
    // the same one.
    heldChannels_ = channels;
}

bool FakeCaptureEngine::isRunning() {
    std::lock_guard lock(mutex_);
    return started_ && !stopped_ && !dead_;
}

bool FakeCaptureEngine::hasTap() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(tap_);
}

void FakeCaptureEngine::deliver(const std::vector<float>& interleaved, std::uint32_t channels,
                                std::optional<audio::CaptureTime> heardAt) {
    Tap tap;
    {
        std::lock_guard lock(mutex_);
        // Sound outside a running capture is dropped before the tap sees it.
        if (!started_ || stopped_ || dead_) return;
        tap = tap_;
    }
    if (tap) {
        tap(audio::AudioBuffer{interleaved.data(), interleaved.size() / channels, channels,
                               heardAt});
    }
}

void FakeCaptureEngine::deliverSilence(std::size_t frames) {
    deliver(std::vector<float>(frames * microphone_.format.channels, 0.0f),
            microphone_.format.channels);
}

void FakeCaptureEngine::die() {
    std::lock_guard lock(mutex_);
    dead_ = true;
}

void FakeCaptureEngine::onServerLost(std::function<void()> lost) {
    std::lock_guard lock(mutex_);
    lost_ = std::move(lost);
}

void FakeCaptureEngine::loseServer() {
    std::function<void()> lost;
    {
        std::lock_guard lock(mutex_);
        // Set before the callback runs, so that isRunning() already answers false inside it.
        dead_ = true;
        lost = lost_;
    }
    if (lost) lost();
}

// Leaves the running state alone: the engine goes on delivering until the code under test stops
// it.
void FakeCaptureEngine::changeConfiguration() {
    std::function<void()> changed;
    {
        std::lock_guard lock(mutex_);
        changed = changed_;
    }
    if (changed) changed();
}

}  // namespace vexa::capture::fake
