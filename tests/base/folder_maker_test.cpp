#include "base/folder_maker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "support/temp_dir.h"

namespace vexa {
namespace {

using vexa::testing::TempDir;
using Paths = std::vector<std::filesystem::path>;

int makeDirectory(const std::filesystem::path& path) { return ::mkdir(path.c_str(), 0777); }

// A folder counts as made by the call whose mkdir() made it: when another recorder makes one
// level between two of ours, that level and the ones above it are not ours to take away.
TEST(FolderMaker, CountsOnlyTheFoldersItsOwnMkdirMade) {
    TempDir dir;
    const auto top = dir.path() / "a";
    struct Case {
        const char* name;
        std::filesystem::path theirs;  // made by someone else just before our mkdir of it
        Paths ours;
    };
    for (const auto& c : {Case{"nobody else", {}, {top, top / "b", top / "b" / "c"}},
                          Case{"the top level", top, {top / "b", top / "b" / "c"}},
                          Case{"a middle level", top / "b", {top, top / "b" / "c"}},
                          Case{"the folder itself", top / "b" / "c", {top, top / "b"}}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(top);
        const auto made = makeFolders(top / "b" / "c", [&c](const std::filesystem::path& level) {
            if (level == c.theirs) makeDirectory(level);
            return makeDirectory(level);
        });
        EXPECT_FALSE(made.error);
        EXPECT_EQ(made.made, c.ours);
        EXPECT_TRUE(std::filesystem::is_directory(top / "b" / "c"));
    }
}

TEST(FolderMaker, SaysWhyAndWhatItMadeWhenALevelCannotBeMade) {
    TempDir dir;
    std::ofstream(dir.path() / "archivo") << "x";
    const auto made = makeFolders(dir.path() / "archivo" / "reunion");
    ASSERT_TRUE(made.error);
    EXPECT_EQ(made.error->code, ENOTDIR);
    EXPECT_TRUE(made.made.empty());

    const auto partly = makeFolders(dir.path() / "a" / "b", [&dir](const auto& level) {
        if (level == dir.path() / "a" / "b") {
            errno = EACCES;
            return -1;
        }
        return makeDirectory(level);
    });
    ASSERT_TRUE(partly.error);
    EXPECT_EQ(partly.error->code, EACCES);
    EXPECT_EQ(partly.made, Paths{dir.path() / "a"});
}

TEST(FolderMaker, MakesNothingForAFolderThatIsThere) {
    TempDir dir;
    for (const auto& path : {dir.path(), dir.path() / "", std::filesystem::path(".")}) {
        const auto made = makeFolders(path);
        EXPECT_FALSE(made.error) << path;
        EXPECT_TRUE(made.made.empty()) << path;
    }
}

}  // namespace
}  // namespace vexa
