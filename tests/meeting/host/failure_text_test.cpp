/*
 * Pins the wording of failures: code() renders a status number, and describe() appends that to a
 * platform error's text but leaves a MeetingError's words alone.
 */
#include "meeting/host/failure_text.h"

#include <gtest/gtest.h>

namespace vexa::meeting {
namespace {

TEST(FailureText, CodeAddsTheFourCharactersOnlyWhenAllArePrintable) {
    // 1718449215 is 0x666d743f, whose bytes from the highest down are f, m, t and ?. Printable
    // runs from 0x20 to 0x7e, which -50, as 0xffffffce, falls outside.
    const std::pair<std::int64_t, std::string> cases[] = {
        {-50, "código -50"},
        {0, "código 0"},
        {1718449215, "código 1718449215 'fmt?'"},
        {538976288, "código 538976288 '    '"},
        {-10868, "código -10868"},
        {560227702, "código 560227702 '!dev'"},
        {0x7e7e7e7e, "código 2122219134 '~~~~'"},
        {0x7f414141, "código 2134982977"},  // DEL is not printable
        {0x1f414141, "código 524370241"},
        // Only the low 32 bits are read as characters.
        {0x100000000LL + 0x666d743f, "código 6013416511 'fmt?'"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(code(status), text);
}

TEST(FailureText, DescribeRendersEachKindOfError) {
    EXPECT_EQ(describe(MeetingError("X")), "X");
    EXPECT_EQ(describe(PlatformError{"D", -50}), "D, código -50");
    EXPECT_EQ(describe(Failure(PlatformError{"No space left on device", 28})),
              "No space left on device, código 28");
    // The code here is already in the message, so none is added.
    EXPECT_EQ(describe(Failure(MeetingError("abrir (código -50)"))), "abrir (código -50)");
}

}  // namespace
}  // namespace vexa::meeting
