/*
 * Builds a path from the meeting's folder name, its start time and the environment values handed
 * in, and creates nothing on disk. The base is settled first: without one the result is empty and
 * the name and time are never worked out.
 */
#include "meeting/recorder/rescue_folder.h"

#include <array>
#include <string>

namespace vexa::meeting {
namespace {

std::filesystem::path dataHome(const char* xdgDataHome, const char* home) {
    if (xdgDataHome && std::filesystem::path(xdgDataHome).is_absolute()) return xdgDataHome;
    if (home && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return {};
}

std::string meetingName(const std::filesystem::path& meeting) {
    auto name = meeting.lexically_normal().filename();
    // A trailing slash leaves no file name: "/a/clase/" stays as it is when normalized, and its
    // parent path "/a/clase" gives "clase".
    if (name.empty()) name = meeting.lexically_normal().parent_path().filename();
    if (name.empty() || name == "." || name == "..") return "reunion";
    return name.string();
}

}  // namespace

std::filesystem::path rescueFolderFor(const std::filesystem::path& meeting, std::time_t startedAt,
                                      const char* xdgDataHome, const char* home) {
    const auto base = dataHome(xdgDataHome, home);
    if (base.empty()) return {};
    std::tm local{};
    localtime_r(&startedAt, &local);
    std::array<char, 32> time{};
    std::strftime(time.data(), time.size(), "%Y%m%d-%H%M%S", &local);
    return base / "vexa-meeting" / (meetingName(meeting) + "-" + time.data());
}

}  // namespace vexa::meeting
