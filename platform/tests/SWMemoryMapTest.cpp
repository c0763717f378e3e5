/*
 * Tests SWMemoryMap, which creates or joins a named shared block kept under a given folder. The
 * first Create for a name makes the block, zeroed and at the requested size, and reports IsNew.
 * Later ones, in this process or another, join the block at its existing size. The last Close
 * removes the block, a block left by a dead process is started over, and anything else found at
 * the block's path is replaced. Failures leave an errno value in GetLastError and a null pointer.
 */
#include "platform/SWMemoryMap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/tests/PlantedSharedMemory.h"
#include "platform/tests/TempFolder.h"

namespace {

// Each test gets its own name, so a run never meets a block of another run.
std::string BlockName() {
    // Combining the process id with the current test's name keeps names apart between concurrent
    // runs and between tests.
    return "ZEMTEST" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

bool BlockExists(const std::string& name, const std::string& folder) {
    return access(SWMemoryMap::BlockPathFor(name, folder).c_str(), F_OK) == 0;
}

TEST(SWMemoryMapTest, SecondMapperSeesTheBytesAtTheRealSize) {
    TempFolder folder;
    std::string name = BlockName();
    SWMemoryMap first(folder.Path());
    ASSERT_TRUE(first.Create(name, 32)) << std::strerror(first.GetLastError());
    EXPECT_TRUE(first.IsNew());
    EXPECT_EQ(first.GetSize(), 32u);
    auto* bytes = static_cast<unsigned char*>(first.GetPointer());
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    bytes[5] = 0x5A;

    SWMemoryMap second(folder.Path());
    // Asks for 64 but gets 32: a joining mapper takes the size the block was made with.
    ASSERT_TRUE(second.Create(name, 64));
    EXPECT_FALSE(second.IsNew());
    EXPECT_EQ(second.GetSize(), 32u);
    EXPECT_EQ(static_cast<unsigned char*>(second.GetPointer())[5], 0x5A);

    struct stat info {};
    ASSERT_EQ(lstat(SWMemoryMap::BlockPathFor(name, folder.Path()).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // writable by the owner only, in a folder only the owner enters

    first.Close();
    EXPECT_TRUE(BlockExists(name, folder.Path()));
    second.Close();
    EXPECT_FALSE(BlockExists(name, folder.Path()));  // the last one out removes it
}

TEST(SWMemoryMapTest, AnotherProcessSharesTheBlock) {
    TempFolder folder;
    std::string name = BlockName();
    SWMemoryMap mine(folder.Path());
    ASSERT_TRUE(mine.Create(name, 32));
    static_cast<unsigned char*>(mine.GetPointer())[0] = 7;
    // The child reports through its exit status. It exits with 1 if it cannot join or finds a
    // fresh block. It exits with 0 once it has written byte 0 plus one into byte 1, so the parent
    // expects 8. _exit skips the exit handlers in the child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SWMemoryMap theirs(folder.Path());
        if (!theirs.Create(name, 32) || theirs.IsNew()) {
            _exit(1);
        }
        auto* bytes = static_cast<unsigned char*>(theirs.GetPointer());
        bytes[1] = static_cast<unsigned char>(bytes[0] + 1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(static_cast<unsigned char*>(mine.GetPointer())[1], 8);
}

TEST(SWMemoryMapTest, BlockLeftByADeadProcessStartsOverZeroed) {
    TempFolder folder;
    std::string name = BlockName();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies without closing: the block stays behind.
        auto* map = new SWMemoryMap(folder.Path());
        if (!map->Create(name, 16)) {
            _exit(1);
        }
        std::memset(map->GetPointer(), 0xAB, 16);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(BlockExists(name, folder.Path()));

    SWMemoryMap map(folder.Path());
    // Asking for 32 rather than the old 16 shows the stale block is not joined: it is made anew,
    // at the new size and zeroed.
    ASSERT_TRUE(map.Create(name, 32));
    EXPECT_TRUE(map.IsNew());
    EXPECT_EQ(map.GetSize(), 32u);
    auto* bytes = static_cast<unsigned char*>(map.GetPointer());
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
}

TEST(SWMemoryMapTest, FoldersKeepTheirBlocksApartAndFailuresKeepTheError) {
    TempFolder one, two;
    std::string name = BlockName();
    SWMemoryMap a(one.Path()), b(two.Path());
    ASSERT_TRUE(a.Create(name, 8));
    static_cast<unsigned char*>(a.GetPointer())[0] = 1;
    // The same name in another folder is a separate block, new and zeroed despite the write
    // through a.
    ASSERT_TRUE(b.Create(name, 8));
    EXPECT_TRUE(b.IsNew());
    EXPECT_EQ(static_cast<unsigned char*>(b.GetPointer())[0], 0);

    // The folder does not exist, so Create fails; the errno is kept and no pointer is handed out.
    SWMemoryMap broken(one / "missing-folder");
    EXPECT_FALSE(broken.Create(name, 8));
    EXPECT_NE(broken.GetLastError(), 0);
    EXPECT_EQ(broken.GetPointer(), nullptr);
}

// Another account may make names in /dev/shm before us, under the name that follows from the folder: the
// block is ours all the same, starts zeroed, and what we write never reaches that account's object.
TEST(SWMemoryMapTest, AnotherAccountCannotMakeTheBlockFirst) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting as another account needs root";
    }
    TempFolder folder;
    std::string name = BlockName();
    // Makes an object as another account at the name derived from this name and folder; Untouched
    // later confirms that our writes never reached it.
    PlantedSharedMemory planted(name, folder.Path());
    ASSERT_TRUE(planted.Planted());

    SWMemoryMap map(folder.Path());
    ASSERT_TRUE(map.Create(name, 32)) << std::strerror(map.GetLastError());
    EXPECT_TRUE(map.IsNew());
    auto* bytes = static_cast<unsigned char*>(map.GetPointer());
    EXPECT_EQ(bytes[0], 0);
    std::memset(bytes, 0x5A, 32);
    EXPECT_TRUE(planted.Untouched());
    // A second mapper sees the last byte written, so both mappers share the block in use.
    SWMemoryMap second(folder.Path());
    ASSERT_TRUE(second.Create(name, 32));
    EXPECT_EQ(static_cast<unsigned char*>(second.GetPointer())[31], 0x5A);
}

// Whatever stands at the block's name when nobody maps it is removed and a block of ours made in its place;
// a link's target is left alone.
TEST(SWMemoryMapTest, WhatStandsAtTheBlocksNameIsReplaced) {
    TempFolder folder;
    std::string name = BlockName();
    const std::string path = SWMemoryMap::BlockPathFor(name, folder.Path());
    const std::string target = folder / "target";
    // Each case plants something at the block's path; capture-less lambdas convert to the plain
    // function pointer the table holds.
    const struct {
        const char* what;
        void (*plant)(const std::string& path, const std::string& target);
    } cases[] = {
        {"a link",
         [](const std::string& p, const std::string& t) { ASSERT_EQ(symlink(t.c_str(), p.c_str()), 0); }},
        {"a FIFO", [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"a file of another owner",
         [](const std::string& p, const std::string&) {
             // Only root can hand the file to another account; otherwise it is a plain file of
             // ours, which still must be replaced.
             ASSERT_EQ(close(open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666)), 0);
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The target is recreated empty each round, so a zero size afterwards shows that nothing
        // was written through a planted link.
        ASSERT_EQ(close(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)), 0);
        c.plant(path, target);
        SWMemoryMap map(folder.Path());
        ASSERT_TRUE(map.Create(name, 16)) << std::strerror(map.GetLastError());
        EXPECT_TRUE(map.IsNew());
        struct stat info {};
        // lstat looks at the name itself, so a link still standing there would fail the
        // regular-file check.
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_size, 16);
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
        // Close removes the block, leaving the path empty for the next case to plant into.
        map.Close();
        EXPECT_FALSE(BlockExists(name, folder.Path()));
    }
}

}  // namespace
