/*
 * Checks how part numbers become file names, how names are read back, and how a folder's parts are
 * listed from them. Reading accepts more spellings than writing produces, so several files can
 * carry one number, and the listing tests fix the order for that case as well. The folder tests
 * work on real entries in a temporary directory.
 */
#include "meeting/parts/part_names.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

TEST(PartNames, FileNameIsZeroPaddedToFourDigits) {
    EXPECT_EQ(partFileName(1), "parte-0001.m4a");
    EXPECT_EQ(partFileName(42), "parte-0042.m4a");
    EXPECT_EQ(partFileName(9999), "parte-9999.m4a");
    // Four digits are a minimum width: larger numbers widen the name and are not cut.
    EXPECT_EQ(partFileName(10000), "parte-10000.m4a");
}

// The digits are read as a signed 64-bit decimal with at most one sign and any leading zeros, up
// to both ends of the range.
TEST(PartNames, ReadsTheNumberOfEveryWellFormedName) {
    const std::pair<std::string, std::int64_t> accepted[] = {
        {"parte-0001.m4a", 1},
        {"parte-7.m4a", 7},
        {"parte-007.m4a", 7},
        {"parte-10000.m4a", 10000},
        {"parte-+3.m4a", 3},
        {"parte--3.m4a", -3},
        {"parte-0.m4a", 0},
        {"parte-9223372036854775807.m4a", INT64_MAX},
        {"parte--9223372036854775808.m4a", INT64_MIN},
    };
    for (const auto& [name, number] : accepted) EXPECT_EQ(partNumber(name), number) << name;
}

// Among these are the numbers one past each end of the 64-bit range, which must be refused rather
// than wrapped or clamped.
TEST(PartNames, RejectsEveryOtherName) {
    for (const std::string name :
         {"parte-.m4a", "parte-x1.m4a", "parte-1.m4a.tmp", "parte-0001.M4A", "Parte-0001.m4a",
          "parte-99999999999999999999.m4a", "parte-9223372036854775808.m4a",
          "parte--9223372036854775809.m4a", "parte- 1.m4a", "parte-1 .m4a", "parte-+.m4a",
          "parte--.m4a", "parte-+-3.m4a", "parte-++3.m4a", "parte-1e3.m4a", "parte-0x10.m4a",
          "parte-١.m4a", "parte.m4a", "parte-m4a", "reunion.m4a", "parte-1.m4", ""}) {
        EXPECT_EQ(partNumber(name), std::nullopt) << name;
    }
}

class PartsInFolder : public ::testing::Test {
protected:
    void touch(const std::string& name) { std::ofstream(folder.path() / name).put('x'); }
    std::vector<std::int64_t> numbers() {
        std::vector<std::int64_t> out;
        for (const auto& entry : parts(folder.path())) {
            EXPECT_EQ(entry.url, folder.path() / entry.url.filename());
            out.push_back(entry.number);
        }
        return out;
    }
    vexa::testing::TempDir folder;
};

TEST_F(PartsInFolder, ListsPartsInNumericOrder) {
    // Sorting by text would put parte-10000 before parte-9999.
    for (const auto* name : {"parte-0010.m4a", "parte-9999.m4a", "parte-0002.m4a",
                             "parte-10000.m4a", "parte-0001.m4a", "reunion.m4a", ".hidden",
                             "parte-x.m4a", "parte--3.m4a"}) {
        touch(name);
    }
    EXPECT_EQ(numbers(), (std::vector<std::int64_t>{-3, 1, 2, 10, 9999, 10000}));
}

TEST_F(PartsInFolder, CountsEntriesOfAnyKind) {
    // Neither a directory nor a dangling link is a readable part, yet both occupy their names, so
    // the name alone decides.
    std::filesystem::create_directory(folder.path() / "parte-0005.m4a");
    std::filesystem::create_symlink("/nonexistent", folder.path() / "parte-0006.m4a");
    touch("parte-0004.m4a");
    EXPECT_EQ(numbers(), (std::vector<std::int64_t>{4, 5, 6}));
}

TEST_F(PartsInFolder, EqualNumbersKeepTheListingOrder) {
    // All four names read as 1, so the number cannot order them.
    for (const auto* name : {"parte-1.m4a", "parte-0001.m4a", "parte-001.m4a", "parte-+1.m4a"}) {
        touch(name);
    }
    std::vector<std::filesystem::path> listed;
    // The expected order is read from the directory itself, because readdir's order depends on the
    // file system.
    DIR* dir = ::opendir(folder.path().c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') listed.push_back(folder.path() / entry->d_name);
    }
    ::closedir(dir);

    std::vector<std::filesystem::path> found;
    for (const auto& entry : parts(folder.path())) found.push_back(entry.url);
    EXPECT_EQ(found, listed);
}

TEST_F(PartsInFolder, GivesNothingForFoldersItCannotList) {
    // An empty folder, a missing one and a plain file all give an empty list; an exception would
    // fail the test.
    EXPECT_TRUE(parts(folder.path()).empty());
    EXPECT_TRUE(parts(folder.path() / "missing").empty());
    touch("parte-0001.m4a");
    EXPECT_TRUE(parts(folder.path() / "parte-0001.m4a").empty());  // a file, not a folder
}

}  // namespace
}  // namespace vexa::meeting
