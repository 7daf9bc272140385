#include "meeting/record_command.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "base/dispatch/main_loop.h"
#include "base/error_text.h"
#include "base/folder_maker.h"
#include "base/folder_probe.h"
#include "capture/microphone_choice.h"
#include "meeting/host/codes.h"
#include "meeting/host/event_stream.h"
#include "meeting/host/failure_text.h"
#include "meeting/host/line_channel.h"
#include "meeting/host/stop_requests.h"
#include "meeting/microphone_permission.h"
#include "meeting/part_seconds.h"
#include "meeting/recorder/folder_preparation.h"
#include "meeting/recorder/meeting_folder.h"
#include "meeting/recorder/recorder.h"
#include "meeting/recorder/rescue_folder.h"
#include "meeting/recorder/track_folders.h"

namespace vexa::meeting {
namespace {

constexpr const char* applicationName = "vexa-meeting";
constexpr const char* folderTakenMessage = "La carpeta ya se está grabando";

// The folders this run made, the deepest last: a run that fails before it saved anything takes
// away those it left empty, so a failed start leaves nothing behind.
std::vector<std::filesystem::path>& madeFolders() {
    static std::vector<std::filesystem::path> made;
    return made;
}

void removeMadeFolders() {
    auto& made = madeFolders();
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        std::error_code ignored;
        std::filesystem::remove(*folder, ignored);  // only when still empty
    }
    made.clear();
}

[[noreturn]] void failStart(std::string_view code, std::string_view message) {
    removeMadeFolders();
    fail(standardOutput(), code, message);
}

void createFolder(const std::filesystem::path& folder) {
    auto [made, error] = makeFolders(folder);
    madeFolders().insert(madeFolders().end(), made.begin(), made.end());
    if (error) failStart(codes::folderNotMade, "No se pudo crear la carpeta: " + describe(*error));
}

// Another recorder holds the folder: what this run made may now hold that one's parts.
[[noreturn]] void failTaken() {
    madeFolders().clear();
    fail(standardOutput(), codes::folderTaken, folderTakenMessage);
}

// A folder that will never take a file (read-only, no permission) is said before the microphone
// opens, not after a recording that saved nothing. Anything else, such as a full disk, may mend:
// the recording starts and waits for it as it would have mid-way.
void probeFolder(const std::filesystem::path& folder) {
    if (const auto refusal = probeWritable(folder);
        refusal && causeOf(*refusal) == Cause::folderRefuses) {
        failStart(codes::folderRefuses, "No se puede grabar en la carpeta: " + describe(*refusal));
    }
}

std::filesystem::path rescueFolder(const std::filesystem::path& folder) {
    return rescueFolderFor(folder, std::time(nullptr), std::getenv("XDG_DATA_HOME"),
                           std::getenv("HOME"));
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
TrackFolders holdTrackFolders(const std::filesystem::path& folder,
                              const std::filesystem::path& rescue) {
    Unheard quiet;
    const auto rescueOf = [&rescue](auto trackPath) {
        return rescue.empty() ? rescue : trackPath(rescue);
    };
    TrackFolders tracks{MeetingFolder(microphoneTrackPath(folder), rescueOf(microphoneTrackPath)),
                        MeetingFolder(computerTrackPath(folder), rescueOf(computerTrackPath))};
    for (auto* track : {&tracks.microphone, &tracks.computer}) {
        createFolder(track->path());
        if (!track->hold()) failTaken();
        if (const auto refusal = prepareFolderForRecording(track->path(), quiet)) {
            failStart(codes::noPartNumber, *refusal);
        }
    }
    return tracks;
}

}  // namespace

void runRecord(const RecordOptions& options) {
    // A relative folder is taken relative to the current directory, which never changes.
    const std::filesystem::path folder = options.folder;
    for (const auto& option : options.unknownOptions) {
        note(standardOutput(), codes::unknownOption,
             "No conoce la opción " + option + ": no la tiene en cuenta");
    }
    createFolder(folder);
    const auto rescue = rescueFolder(folder);
    // Held before anything in it is touched, and for the rest of the process.
    MeetingFolder meetingFolder(folder, rescue);
    if (!meetingFolder.hold()) failTaken();
    probeFolder(folder);
    if (const auto refusal = prepareFolderForRecording(folder, standardOutput())) {
        failStart(codes::noPartNumber, *refusal);
    }
    std::optional<TrackFolders> tracks;
    if (options.tracks) tracks = holdTrackFolders(folder, rescue);

    // Everything here lives until the process exits, which never happens by returning.
    static MainLoop loop;
    static SteadyClock clock;
    static AacPartFiles partFiles;
    static const std::string chosen =
        capture::microphoneChoice(options.microphone, std::getenv("PULSE_SOURCE"));
    static auto devices = capture::makeAudioDevices(applicationName, loop, chosen);
    static auto capturePermission = capture::makeCapturePermissionProvider();
    RecorderSettings settings{std::move(meetingFolder),
                              options.voiceProcessing,
                              partSecondsFrom(std::getenv("VEXA_PART_SECONDS")),
                              std::getenv("VEXA_SOLO_COMPUTADOR") != nullptr,
                              chosen,
                              std::move(tracks)};
    RecorderPlatform platform{standardOutput(),
                              clock,
                              loop,
                              *devices,
                              [] { return capture::makeCaptureEngine(applicationName, chosen); },
                              partFiles,
                              [](int status) {
                                  if (status != 0) removeMadeFolders();
                                  endAfterEvents(standardOutput(), status);
                              },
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

    // A hang-up (the terminal or session that started the host went away) stops as SIGTERM does.
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        loop.onSignal(signo, [recorder] { recorder->finish(); });
    }
    if (!microphoneMayBeUsed(*capture::makeMicrophoneAuthorization())) {
        failStart(codes::microphonePermission, microphoneRefusedMessage);
    }
    recorder->start();
    readStopRequestsInBackground(loop, recorder);
    loop.run();
}

}  // namespace vexa::meeting
