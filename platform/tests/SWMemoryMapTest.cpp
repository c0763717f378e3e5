#include "platform/SWMemoryMap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/tests/TempFolder.h"

namespace {

// Each test gets its own name, so a run never meets a block of another run.
std::string BlockName() {
    return "ZEMTEST" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

bool BlockExists(const std::string& name, const std::string& folder) {
    int fd = shm_open(SWMemoryMap::ObjectNameFor(name, folder).c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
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
    ASSERT_TRUE(second.Create(name, 64));
    EXPECT_FALSE(second.IsNew());
    EXPECT_EQ(second.GetSize(), 32u);
    EXPECT_EQ(static_cast<unsigned char*>(second.GetPointer())[5], 0x5A);

    struct stat info {};
    int fd = shm_open(SWMemoryMap::ObjectNameFor(name, folder.Path()).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &info), 0);
    close(fd);
    EXPECT_EQ(info.st_mode & 0777, 0644u);  // readable by all, writable by the owner only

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
        // Dies without closing: the block stays behind in /dev/shm.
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
    ASSERT_TRUE(b.Create(name, 8));
    EXPECT_TRUE(b.IsNew());
    EXPECT_EQ(static_cast<unsigned char*>(b.GetPointer())[0], 0);

    SWMemoryMap broken(one / "missing-folder");
    EXPECT_FALSE(broken.Create(name, 8));
    EXPECT_NE(broken.GetLastError(), 0);
    EXPECT_EQ(broken.GetPointer(), nullptr);
}

}  // namespace
