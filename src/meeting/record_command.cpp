#include "meeting/record_command.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/dispatch/main_loop.h"
#include "base/owned_file.h"
#include "capture/microphone_choice.h"
#include "meeting/host/event_stream.h"
#include "meeting/host/line_channel.h"
#include "meeting/host/failure_text.h"
#include "meeting/host/stop_requests.h"
#include "meeting/microphone_permission.h"
#include "meeting/part_seconds.h"
#include "meeting/recorder/folder_preparation.h"
#include "meeting/recorder/meeting_folder.h"
#include "meeting/recorder/recorder.h"
#include "meeting/recorder/track_folders.h"

namespace vexa::meeting {
namespace {

constexpr const char* applicationName = "vexa-meeting";
constexpr const char* folderTakenMessage = "La carpeta ya se está grabando";

void createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        fail(standardOutput(),
             "No se pudo crear la carpeta: " +
                 describe(systemError(error.value())));
    }
}

// The host's lines arrive on a thread of their own; only the request to finish crosses over.
void readStopRequestsInBackground(MainLoop& loop, std::shared_ptr<Recorder> recorder) {
    std::thread([&loop, recorder] {
        waitForStopRequest(STDIN_FILENO);
        loop.post([recorder] { recorder->finish(); });
    }).detach();
}

// Events nobody hears.
class Unheard final : public EventSink {
public:
    void emit(const Event&) override {}
};

// The tracks' folders, made and held with the meeting's; their parts are readied as the
// meeting's are, without notes: those the host hears are about the mixed parts.
TrackFolders holdTrackFolders(const std::filesystem::path& folder) {
    Unheard quiet;
    TrackFolders tracks{MeetingFolder(microphoneTrackPath(folder)),
                        MeetingFolder(computerTrackPath(folder))};
    for (auto* track : {&tracks.microphone, &tracks.computer}) {
        createFolder(track->path());
        if (!track->hold()) fail(standardOutput(), folderTakenMessage);
        if (const auto refusal = prepareFolderForRecording(track->path(), quiet)) {
            fail(standardOutput(), *refusal);
        }
    }
    return tracks;
}

}  // namespace

void runRecord(const RecordOptions& options) {
    // A relative folder is taken relative to the current directory, which never changes.
    const std::filesystem::path folder = options.folder;
    createFolder(folder);
    // Held before anything in it is touched, and for the rest of the process.
    MeetingFolder meetingFolder(folder);
    if (!meetingFolder.hold()) fail(standardOutput(), folderTakenMessage);
    if (const auto refusal = prepareFolderForRecording(folder, standardOutput())) {
        fail(standardOutput(), *refusal);
    }
    std::optional<TrackFolders> tracks;
    if (options.tracks) tracks = holdTrackFolders(folder);

    // Everything here lives until the process exits, which never happens by returning.
    static MainLoop loop;
    static SteadyClock clock;
    static AacPartFiles partFiles;
    static const std::string chosen =
        capture::microphoneChoice(options.microphone, std::getenv("PULSE_SOURCE"));
    static auto devices = capture::makeAudioDevices(applicationName, loop, chosen);
    static auto capturePermission = capture::makeCapturePermissionProvider();
    RecorderSettings settings{std::move(meetingFolder), options.voiceProcessing,
                              partSecondsFrom(std::getenv("VEXA_PART_SECONDS")),
                              std::getenv("VEXA_SOLO_COMPUTADOR") != nullptr, chosen,
                              std::move(tracks)};
    RecorderPlatform platform{standardOutput(),
                              clock,
                              loop,
                              *devices,
                              [] { return capture::makeCaptureEngine(applicationName, chosen); },
                              partFiles,
                              [](int status) { endAfterEvents(standardOutput(), status); },
                              [](ComputerDelivery delivery) {
                                  return ComputerSound::make(
                                      {standardOutput(), clock, loop, *devices, *capturePermission,
                                       [](const std::string& sink) {
                                           return capture::makeMonitorTap(applicationName, sink,
                                                                          "Vexa (reunión)");
                                       }},
                                      std::move(delivery));
                              }};
    auto recorder = Recorder::make(platform, std::move(settings));

    for (const int signo : {SIGTERM, SIGINT}) {
        loop.onSignal(signo, [recorder] { recorder->finish(); });
    }
    if (!microphoneMayBeUsed(*capture::makeMicrophoneAuthorization())) {
        fail(standardOutput(), microphoneRefusedMessage);
    }
    recorder->start();
    readStopRequestsInBackground(loop, recorder);
    loop.run();
}

}  // namespace vexa::meeting
