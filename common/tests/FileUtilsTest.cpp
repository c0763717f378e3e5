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

TEST(FileUtils, DeleteFolderContentsNeverLeavesTheFolder) {
    TempFolder folder;
    const std::string target = folder / "download";
    const std::string outside = folder / "outside";
    fs::create_directories(target + "/sub/deeper");
    fs::create_directories(outside + "/keep");
    WriteFile(outside + "/secret", "kept");
    WriteFile(outside + "/keep/file", "kept");
    WriteFile(target + "/zemengine.msi", "x");
    WriteFile(target + "/.hidden", "x");
    WriteFile(target + "/sub/deeper/file", "x");
    fs::create_symlink(outside + "/secret", target + "/file-link");
    fs::create_directory_symlink(outside + "/keep", target + "/folder-link");
    fs::create_directory_symlink(outside, target + "/sub/deeper/up-link");
    fs::create_symlink(folder / "dangling", target + "/dangling-link");

    EXPECT_TRUE(FileUtils::DeleteFolderContents(target + "/"));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(fs::exists(outside + "/secret"));
    EXPECT_TRUE(fs::exists(outside + "/keep/file"));

    // A folder that is itself a link is refused, whether or not the path ends in '/'.
    fs::create_directory_symlink(outside, folder / "link-to-outside");
    EXPECT_FALSE(FileUtils::DeleteFolderContents(folder / "link-to-outside/"));
    EXPECT_FALSE(FileUtils::DeleteFolderContents(folder / "link-to-outside"));
    EXPECT_TRUE(fs::exists(outside + "/secret"));

    EXPECT_FALSE(FileUtils::DeleteFolderContents(folder / "missing/"));
    EXPECT_TRUE(FileUtils::DeleteFolderContents(target));  // already empty
}

TEST(FileUtils, DiskFreeBytesAndSpecialFolders) {
    TempFolder folder;
    EXPECT_GT(FileUtils::GetDiskFreeBytes(folder.Path()), 0);
    EXPECT_EQ(FileUtils::GetDiskFreeBytes(folder / "missing"), -1);

    SWFolders::Roots roots;
    roots.commonAppData = folder.Path() + "/";
    roots.personal = folder / "missing";
    SWFolders::ScopedOverride scoped(roots);
    std::string path;
    EXPECT_TRUE(FileUtils::GetSpecialFolderPath(SWFolders::CommonAppData, path));
    EXPECT_EQ(path, folder.Path());
    EXPECT_FALSE(FileUtils::GetSpecialFolderPath(SWFolders::Personal, path));
}

}  // namespace
