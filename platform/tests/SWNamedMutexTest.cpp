#include "platform/SWNamedMutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

// A folder for named objects that cannot be used must make the lock fail, never fall back to a file in the
// current directory: programs started from different folders would then not exclude each other.
TEST(SWNamedMutex, NoUsableFolderMeansNoLock) {
    TempFolder folder;
    std::filesystem::create_directory(folder.File("real"));
    std::filesystem::create_directory_symlink(folder.File("real"), folder.File("link"));
    SWFolders::Roots roots;
    roots.runFolder = folder.File("link");  // a link is refused as the named-objects folder
    SWFolders::ScopedOverride scoped(roots);

    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    SWNamedMutex mutex("Global\\ZEMENGINEPROCESSING");
    EXPECT_EQ(mutex.Wait(0), SWNamedMutex::WaitResult::Failed);
    EXPECT_FALSE(mutex.LastError().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.File("Global.ZEMENGINEPROCESSING.lock")));
    std::filesystem::current_path(before);
}
