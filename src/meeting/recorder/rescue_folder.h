#pragma once

#include <ctime>
#include <filesystem>

namespace vexa::meeting {

// Where a recording goes on when its folder refuses it for good: the user's data directory
// ($XDG_DATA_HOME, else ~/.local/share; relative values are ignored, as the XDG rules ask), then
// vexa-meeting/<the meeting folder's name>-<local time of the start, YYYYMMDD-HHMMSS>. Empty when
// neither variable gives a directory. `xdgDataHome` and `home` are the variables, null when unset.
std::filesystem::path rescueFolderFor(const std::filesystem::path& meeting, std::time_t startedAt,
                                      const char* xdgDataHome, const char* home);

}  // namespace vexa::meeting
