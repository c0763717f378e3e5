/*
 * Exercises folder creation, free-space lookup and special-folder lookup against a temporary
 * folder, with the special-folder roots redirected for the scope of a ScopedOverride so lookups
 * resolve under that folder.
 */
#include "common/FileUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(FileUtils, CreateDirectoryTreeStopsBeforeTheLastPart) {
    TempFolder folder;
    // Only parts followed by a slash are created: "a/b/c" makes a and b, and the trailing slash on
    // the second call is what makes c.
    EXPECT_TRUE(FileUtils::CreateDirectoryTree(folder / "a/b/c"));
    EXPECT_TRUE(fs::is_directory(folder / "a/b"));
    EXPECT_FALSE(fs::exists(folder / "a/b/c"));

    EXPECT_TRUE(FileUtils::CreateDirectoryTree(folder / "a/b/c/"));
    EXPECT_TRUE(fs::is_directory(folder / "a/b/c"));

    // Failures are ignored: a file in the way still gives true.
    WriteFile(folder / "file", "x");
    EXPECT_TRUE(FileUtils::CreateDirectoryTree(folder / "file/sub/"));
    EXPECT_FALSE(fs::exists(folder / "file/sub"));
}

TEST(FileUtils, DiskFreeBytesAndSpecialFolders) {
    TempFolder folder;
    EXPECT_GT(FileUtils::GetDiskFreeBytes(folder.Path()), 0);
    // -1 marks a path whose free space can't be read, here a folder that doesn't exist.
    EXPECT_EQ(FileUtils::GetDiskFreeBytes(folder / "missing"), -1);

    SWFolders::Roots roots;
    roots.commonAppData = folder.Path() + "/";
    roots.personal = folder / "missing";
    SWFolders::ScopedOverride scoped(roots);
    std::string path;
    EXPECT_TRUE(FileUtils::GetSpecialFolderPath(SWFolders::CommonAppData, path));
    // The root was given with a trailing slash yet comes back without it; a root that doesn't
    // exist makes the lookup return false.
    EXPECT_EQ(path, folder.Path());
    EXPECT_FALSE(FileUtils::GetSpecialFolderPath(SWFolders::Personal, path));
}

}  // namespace
