/*
 * Joins fixed subfolder names onto the meeting's path, so both tracks share one parent folder.
 */
#include "meeting/recorder/track_folders.h"

namespace vexa::meeting {

std::filesystem::path microphoneTrackPath(const std::filesystem::path& meeting) {
    return meeting / "pistas" / "microfono";
}

std::filesystem::path computerTrackPath(const std::filesystem::path& meeting) {
    return meeting / "pistas" / "computador";
}

}  // namespace vexa::meeting
