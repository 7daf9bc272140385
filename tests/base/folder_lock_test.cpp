/*
 * Checks that a folder lock shuts out a second holder for as long as its object lives, and that a
 * held lock can tell when its path no longer leads to the locked folder.
 */
#include "base/folder_lock.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/temp_dir.h"

namespace vexa {
namespace {

using vexa::testing::TempDir;

TEST(FolderLock, IsHeldByOneHolderAtATimeAndFreeOnceItGoes) {
    TempDir dir;
    {
        auto first = FolderLock::take(dir.path());
        ASSERT_TRUE(first) << first.error().description;
        // Asked from the same process while first is alive: it has to fail at once with
        // EWOULDBLOCK, not wait or share the lock.
        const auto second = FolderLock::take(dir.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, EWOULDBLOCK);
    }
    EXPECT_TRUE(FolderLock::take(dir.path()));
    // Taking a lock does not create the folder.
    EXPECT_EQ(FolderLock::take(dir.path() / "ninguna").error().code, ENOENT);
}

// Whether the name still leads to the folder the lock holds, after what a cleanup tool, a file
// manager's bin or a sync client may do to it.
TEST(FolderLock, KnowsWhetherItsNameStillLeadsToTheFolderItHolds) {
    const struct {
        const char* name;
        void (*change)(const std::filesystem::path& folder);
        bool held;
    } cases[] = {
        {"untouched", [](const std::filesystem::path&) {}, true},
        {"removed", [](const std::filesystem::path& f) { std::filesystem::remove_all(f); }, false},
        {"moved away",
         [](const std::filesystem::path& f) { std::filesystem::rename(f, f.string() + "-papelera"); },
         false},
        {"made anew",
         [](const std::filesystem::path& f) {
             std::filesystem::remove_all(f);
             // The path exists again but names a different folder, so checking for existence alone
             // would not pass this case.
             std::filesystem::create_directory(f);
         },
         false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto folder = dir.path() / "reunion";
        std::filesystem::create_directory(folder);
        // Taken before the change, so the lock refers to the original folder.
        const auto lock = FolderLock::take(folder);
        ASSERT_TRUE(lock) << c.name;
        c.change(folder);
        EXPECT_EQ(lock->holds(folder), c.held) << c.name;
    }
}

}  // namespace
}  // namespace vexa
