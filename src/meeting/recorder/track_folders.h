#pragma once

#include <filesystem>

#include "meeting/recorder/meeting_folder.h"

namespace vexa::meeting {

// Where a recording that keeps its tracks apart puts each: meeting folders of their own inside
// the meeting's, so that each merges on its own as the meeting does.
struct TrackFolders {
    MeetingFolder microphone;
    MeetingFolder computer;
};

// <carpeta>/pistas/microfono: the microphone after voice processing, before the mix.
std::filesystem::path microphoneTrackPath(const std::filesystem::path& meeting);
// <carpeta>/pistas/computador: the computer's sound as it was mixed in.
std::filesystem::path computerTrackPath(const std::filesystem::path& meeting);

}  // namespace vexa::meeting
