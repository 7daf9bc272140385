#pragma once

#include <functional>
#include <map>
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
#include "meeting/computer/computer_queue.h"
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

// Where the computer's sound goes: every tap's blocks as a source of their own, with the time
// they played where the server tells it, from the tap's thread, and on the main thread the end
// of a source once its tap delivers no more.
struct ComputerDelivery {
    std::function<void(ComputerSource, std::vector<float>, std::optional<audio::CaptureTime>)>
        deliver;
    std::function<void(ComputerSource)> end;
};

// Captures what the computer plays, the other side of a call, and hands it to the recorder as
// 16 kHz mono. It records the outputs that other programs play into, or the default output
// while none plays: a call on a headset is recorded while the default is the speakers. A change
// of those outputs, of one's rate, or a tap that stopped delivering (its stream died, the output
// was made anew under the same name) rebuilds that tap and leaves the others alone. The
// recording never depends on it: every problem is a note, once per reason.
//
// Main thread, except the delivery, which runs on each tap's own thread.
class ComputerSound : public std::enable_shared_from_this<ComputerSound> {
public:
    static constexpr std::chrono::seconds checkInterval{2};
    // The ticks that call check() may come this much earlier against the last one, which
    // would otherwise put off every other pass by a whole tick.
    static constexpr std::chrono::milliseconds tickJitter{50};

    static std::shared_ptr<ComputerSound> make(ComputerSoundPlatform platform,
                                               ComputerDelivery delivery);
    ~ComputerSound();

    // At most one effective pass every two seconds (less the ticks' jitter): keep, rebuild or
    // report the taps.
    void check();
    // For good: tears the taps down, and later checks do nothing.
    void stop();

private:
    struct Tap {
        std::unique_ptr<capture::MonitorTap> tap;
        capture::AudioDevice output;
        double rate = 0;
        ComputerSource source = 0;
    };

    ComputerSound(ComputerSoundPlatform platform, ComputerDelivery delivery);

    void checkWith(const capture::DefaultDevices& devices);
    void startTaps(const std::vector<capture::AudioDevice>& outputs);
    // The tap of `output`, or what kept it from starting as the text of a problem.
    tl::expected<Tap, std::string> startTap(const capture::AudioDevice& output);
    void stopTap(Tap& tap);
    void stopTaps();
    bool stopTapsOtherThan(const std::vector<capture::AudioDevice>& wanted);
    void problem(const std::string& text);
    void partialProblem(const std::vector<std::pair<capture::AudioDevice, std::string>>& failures);
    void askOnce();
    bool healthy(const Tap& tap) const;

    ComputerSoundPlatform platform_;
    const ComputerDelivery delivery_;
    std::vector<Tap> taps_;  // in the order of the outputs they record
    std::vector<std::string> wantedUids_;  // the outputs the last pass meant to record
    ComputerSource nextSource_ = 1;
    Clock::TimePoint lastCheck_ = Clock::TimePoint::min();
    std::optional<std::string> lastProblem_;
    std::map<std::string, std::string> partialProblems_;  // said, by output, while others run
    bool asked_ = false;
    bool asking_ = false;  // a pass waits for the server's answer
    bool stopped_ = false;
};

}  // namespace vexa::meeting
