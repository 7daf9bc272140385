/*
 * Checks, case by case, how the fallback folder's path is built from the meeting folder, the start
 * time and two environment values, which are passed as arguments so the real environment doesn't
 * matter.
 */
#include "meeting/recorder/rescue_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vexa::meeting {
namespace {

TEST(RescueFolder, IsInTheUsersDataDirectoryUnderTheMeetingsNameAndTheStart) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 3723 s is 1 h, 2 min and 3 s, so swapped time fields would show.
    const std::time_t start = 1767225600 + 3723;  // 2026-01-01 01:02:03 UTC
    struct Case {
        std::filesystem::path meeting;
        const char* xdgDataHome;
        const char* home;
        std::filesystem::path expected;
    };
    // A trailing slash is dropped, "." has no usable name and becomes "reunion", and a relative
    // home counts as none, which gives an empty path.
    const Case cases[] = {
        {"/r/hoy", "/datos", "/home/ana", "/datos/vexa-meeting/hoy-20260101-010203"},
        {"/r/hoy", nullptr, "/home/ana", "/home/ana/.local/share/vexa-meeting/hoy-20260101-010203"},
        // A relative XDG_DATA_HOME is to be ignored, as the XDG rules say.
        {"/r/hoy", "datos", "/home/ana", "/home/ana/.local/share/vexa-meeting/hoy-20260101-010203"},
        {"reunión 10:30/", "/datos", nullptr, "/datos/vexa-meeting/reunión 10:30-20260101-010203"},
        {".", "/datos", nullptr, "/datos/vexa-meeting/reunion-20260101-010203"},
        {"/r/hoy", nullptr, nullptr, ""},  // nowhere to go
        {"/r/hoy", nullptr, "relativo", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rescueFolderFor(c.meeting, start, c.xdgDataHome, c.home), c.expected)
            << c.meeting;
    }
}

}  // namespace
}  // namespace vexa::meeting
