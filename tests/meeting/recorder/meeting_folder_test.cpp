/*
 * Checks how a recording keeps a meeting folder to itself and gets it back when it disappears.
 * hold() comes first; restore() then yields false if the folder is still there, true if it was
 * made anew and held again, or an error. Only making it anew is told to the host.
 */
#include "meeting/recorder/meeting_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "meeting/host/codes.h"
#include "support/collecting_events.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

using namespace vexa::testing;

const auto madeAnew = noteLine(
    codes::folderMadeAgain, "La carpeta ya no estaba: la creó de nuevo y sigue grabando en ella");

// Both objects live in one process, so the hold belongs to the object and not to the process.
TEST(MeetingFolder, IsHeldByOneRecordingAtATime) {
    TempDir dir;
    MeetingFolder first(dir.path());
    ASSERT_TRUE(first.hold());
    MeetingFolder second(dir.path());
    EXPECT_FALSE(second.hold());
}

TEST(MeetingFolder, AFolderThatIsThereIsLeftAlone) {
    TempDir dir;
    MeetingFolder folder(dir.path());
    ASSERT_TRUE(folder.hold());
    CollectingEvents events;
    const auto restored = folder.restore(events);
    // Two separate questions: whether restore() succeeded, and then, in its value, whether it had
    // to make the folder.
    ASSERT_TRUE(restored);
    EXPECT_FALSE(*restored);
    EXPECT_TRUE(events.lines().empty());
}

// Gone, the folder is made anew with its parents and held again: a second recording cannot
// take the new one either.
TEST(MeetingFolder, AFolderThatWentIsMadeAnewWithItsParentsAndHeld) {
    TempDir dir;
    MeetingFolder folder(dir.path() / "a" / "b" / "reunion");
    std::filesystem::create_directories(folder.path());
    ASSERT_TRUE(folder.hold());
    std::filesystem::remove_all(dir.path() / "a");
    CollectingEvents events;
    const auto restored = folder.restore(events);
    ASSERT_TRUE(restored) << restored.error().description;
    EXPECT_TRUE(*restored);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path()));
    EXPECT_EQ(events.lines(), std::vector<std::string>{madeAnew});
    EXPECT_FALSE(MeetingFolder(folder.path()).hold());
    EXPECT_FALSE(*folder.restore(events));  // once is enough
}

TEST(MeetingFolder, AFolderThatCannotBeMadeAgainOrIsTakenIsAnError) {
    TempDir dir;
    MeetingFolder folder(dir.path() / "padre" / "reunion");
    std::filesystem::create_directories(folder.path());
    ASSERT_TRUE(folder.hold());
    CollectingEvents events;

    std::filesystem::remove_all(dir.path() / "padre");
    // A file in the parent's place keeps the folder from being created.
    std::ofstream(dir.path() / "padre") << "no es una carpeta";
    const auto notADirectory = folder.restore(events);
    ASSERT_FALSE(notADirectory);
    EXPECT_EQ(notADirectory.error().code, ENOTDIR);

    // Another recording made it and holds it.
    std::filesystem::remove(dir.path() / "padre");
    std::filesystem::create_directories(folder.path());
    MeetingFolder other(folder.path());
    ASSERT_TRUE(other.hold());
    // The path exists again, but it is a new directory, and the earlier hold does not cover it.
    const auto taken = folder.restore(events);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code, EWOULDBLOCK);
    // Neither failure is announced here; the caller gets the error and can report it.
    EXPECT_TRUE(events.lines().empty());
}

}  // namespace
}  // namespace vexa::meeting
