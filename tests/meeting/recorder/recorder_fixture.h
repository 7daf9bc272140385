#pragma once

#include <gtest/gtest.h>

#include "base/fake/fake_clock.h"
#include "base/fake/fake_main_queue.h"
#include "capture/fake/fake_capture.h"
#include "capture/fake/fake_capture_permission.h"
#include "capture/fake/fake_monitor_tap.h"
#include "meeting/recorder/recorder.h"
#include "support/collecting_events.h"
#include "support/faulty_part_files.h"
#include "support/temp_dir.h"

namespace vexa::meeting {

// What ends the process in production ends the test's call instead.
struct ProcessExit {
    int status;
};

// A recorder on fakes: the test is the capture thread (deliver), the main thread (tick, calls)
// and the clock. The fake microphone runs at 16 kHz mono, so samples reach the writer unchanged.
class RecorderTest : public ::testing::Test {
protected:
    RecorderTest() { microphone.format = {16000, 1}; }

    std::shared_ptr<Recorder> make(bool voiceProcessing = false, double partSeconds = 60,
                                   bool soloComputer = false) {
        RecorderPlatform platform{events,
                                  clock,
                                  mainQueue,
                                  devices,
                                  microphone.factory(),
                                  files,
                                  [](int status) { throw ProcessExit{status}; },
                                  nullptr};
        if (withComputerSound) {
            platform.makeComputerSound = [this](ComputerDelivery delivery) {
                return ComputerSound::make(
                    {events, clock, mainQueue, devices, permission,
                     [this](const std::string& sink) { return outputs.factory()(sink); }},
                    std::move(delivery));
            };
        }
        return Recorder::make(platform, {MeetingFolder(dir.path()), voiceProcessing, partSeconds,
                                         soloComputer, {}, trackFolders()});
    }

    // The tracks' folders made and held as the record command does, when the test keeps them.
    std::optional<TrackFolders> trackFolders() {
        if (!keepTracks) return std::nullopt;
        TrackFolders tracks{MeetingFolder(microphoneTrackPath(dir.path())),
                            MeetingFolder(computerTrackPath(dir.path()))};
        for (auto* track : {&tracks.microphone, &tracks.computer}) {
            std::filesystem::create_directories(track->path());
            EXPECT_TRUE(track->hold());
        }
        return tracks;
    }

    // Starts a recording and forgets the start note, for tests about what follows.
    std::shared_ptr<Recorder> started(double partSeconds = 60) {
        auto recorder = make(false, partSeconds);
        recorder->start();
        events.clear();
        return recorder;
    }

    capture::fake::FakeCaptureEngine& engine() { return *microphone.latest(); }

    void deliver(std::size_t frames, float value) {
        engine().deliver(std::vector<float>(frames, value));
    }

    // One watchdog period passes.
    void tick() {
        clock.advance(std::chrono::seconds(1));
        mainQueue.tick();
    }

    template <typename Call>
    int exitStatusOf(Call call) {
        try {
            call();
        } catch (const ProcessExit& exit) {
            return exit.status;
        }
        return -1;
    }

    vexa::testing::TempDir dir;
    vexa::testing::CollectingEvents events;
    fake::FakeClock clock;
    fake::FakeMainQueue mainQueue;
    capture::fake::FakeAudioDevices devices;
    capture::fake::FakeMicrophone microphone;
    vexa::testing::FaultyPartFiles files;
    bool withComputerSound = false;
    bool keepTracks = false;
    capture::fake::FakeOutputs outputs;
    capture::fake::FakeCapturePermission permission;
};

inline std::string levelLine(const std::string& rms, const std::string& seconds) {
    return "{\"type\":\"level\",\"rms\":" + rms + ",\"seconds\":" + seconds + "}\n";
}

inline const std::string readyLine = "{\"type\":\"ready\"}\n";

}  // namespace vexa::meeting
