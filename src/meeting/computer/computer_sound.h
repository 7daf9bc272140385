#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "base/clock.h"
#include "base/dispatch/main_queue.h"
#include "capture/audio_devices.h"
#include "capture/capture_permission_provider.h"
#include "capture/monitor_tap.h"
#include "meeting/host/event_stream.h"

namespace vexa::meeting {

struct ComputerSoundPlatform {
    EventSink& events;
    const Clock& clock;
    MainQueue& mainQueue;
    capture::AudioDevices& devices;
    capture::CapturePermissionProvider& permission;
    // A tap of what output `sinkUid` plays.
    std::function<Result<std::unique_ptr<capture::MonitorTap>>(const std::string& sinkUid)>
        makeTap;
    // Whether the sound server can tap an output at all (it offers monitors of its sinks).
    bool tapsAvailable = true;
};

// Captures what the computer plays, the other side of a call, and hands it to the recorder as
// 16 kHz mono. It follows the default output: a new output, a new rate, or a tap that stopped
// delivering (its stream died, the output was made anew under the same name) rebuilds the tap.
// The recording never depends on it: every problem is a note, once per reason.
//
// Main thread, except receive(), which runs on the tap's own thread.
class ComputerSound : public std::enable_shared_from_this<ComputerSound> {
public:
    using Deliver = std::function<void(std::vector<float>)>;
    static constexpr std::chrono::seconds checkInterval{2};

    static std::shared_ptr<ComputerSound> make(ComputerSoundPlatform platform, Deliver deliver);
    ~ComputerSound();

    // At most one effective pass every two seconds: keep, rebuild or report the tap.
    void check();
    // For good: tears the tap down, and later checks do nothing.
    void stop();

private:
    ComputerSound(ComputerSoundPlatform platform, Deliver deliver);

    void checkWith(const capture::DefaultDevices& devices);
    // What kept the tap from starting, as the text of a problem; nothing once it runs.
    std::optional<std::string> startTap(const std::optional<capture::AudioDevice>& out);
    void stopTap();
    void problem(const std::string& text);
    void askOnce();
    bool healthy(const std::optional<capture::AudioDevice>& out);
    static void receive(const audio::AudioBuffer& block, audio::Resampler& resampler,
                        const Deliver& deliver);

    ComputerSoundPlatform platform_;
    const Deliver deliver_;
    std::unique_ptr<capture::MonitorTap> tap_;
    std::string output_;      // the output the running tap was built for; empty for none
    std::string outputName_;  // its name, for the notes
    double rate_ = 0;
    Clock::TimePoint lastCheck_ = Clock::TimePoint::min();
    std::optional<std::string> lastProblem_;
    bool asked_ = false;
    bool asking_ = false;  // a pass waits for the server's answer
    bool stopped_ = false;
};

}  // namespace vexa::meeting
