/*
 * Tests the low-level file helpers of SWFileOps and SWFileReplacement. They cover reading whole or
 * up to a limit, short writes, creating only new or unique names, exclusive opens, in-place
 * truncation, append opens that never wait, atomic replacement, piece-by-piece replacement,
 * filtered listing, deleting a folder's contents and the folder part of a path. Most cases build
 * links, FIFOs, folders and hard links around a target. They check that nothing is followed or
 * left behind, and that errno and the error text name the failing path.
 */
#include "platform/SWFileOps.h"
#include "platform/SWFileReplacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <tuple>

#include "platform/tests/FileLockHolder.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as given, with no newline translation.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sorted names of a folder, so tests can check that a failed or abandoned write left no temporary
// file.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// lstat describes a link itself rather than its target. The mask keeps the permission and special
// bits, and a missing path gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(SWFileOps, WrittenBytesReadBackWholeOrUpToTheLimit) {
    TempFolder folder;
    std::string bytes;
    // 200000 bytes is also larger than every limit below except the last two, so each limit truly
    // cuts.
    for (int i = 0; i < 200000; ++i) {
        bytes += static_cast<char>(i * 7);  // every byte value, NULs too, over several read buffers
    }
    SWFileDescriptor file;
    std::string error;
    ASSERT_TRUE(SWFileOps::CreateNewFile(folder / "data", 0600, file, error)) << error;
    ASSERT_TRUE(SWFileOps::WriteAll(file.Get(), bytes, error)) << error;
    ASSERT_TRUE(file.Close());

    // The stale value must vanish: ReadFile replaces its output, unlike ReadAll.
    std::string read = "stale";
    ASSERT_TRUE(SWFileOps::ReadFile(folder / "data", read, error)) << error;
    EXPECT_EQ(read, bytes);

    // Traced: limit 0 appends nothing, and limit 1 appends the single byte 0 (i=0 times 7). Limit
    // 65537 cuts within the data, and bytes.size()+1 asks for more than the file holds and gets
    // the whole file without an error.
    for (size_t limit : {size_t{0}, size_t{1}, size_t{65537}, bytes.size(), bytes.size() + 1}) {
        SWFileDescriptor input(open((folder / "data").c_str(), O_RDONLY | O_CLOEXEC));
        std::string part = "kept";  // ReadAll appends
        ASSERT_TRUE(SWFileOps::ReadAll(input.Get(), part, error, limit)) << error;
        EXPECT_EQ(part, "kept" + bytes.substr(0, limit)) << limit;
    }

    EXPECT_FALSE(SWFileOps::ReadFile(folder / "missing", read, error));
    // The error text names the path that failed.
    EXPECT_NE(error.find(folder / "missing"), std::string::npos) << error;
    EXPECT_FALSE(SWFileOps::ReadFile(folder.Path(), read, error));  // a folder is no file
    fs::create_symlink(folder / "data", folder / "link");
    // Links are followed by default and refused only when Links::Refuse is given.
    EXPECT_TRUE(SWFileOps::ReadFile(folder / "link", read, error));
    EXPECT_FALSE(SWFileOps::ReadFile(folder / "link", read, error, SWFileOps::Links::Refuse));
    EXPECT_TRUE(SWFileOps::Readable(folder / "data"));
    EXPECT_FALSE(SWFileOps::Readable(folder / "missing"));
    EXPECT_FALSE(SWFileOps::Readable(folder.Path()));
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(SWFileOps::Readable(folder / "fifo"));  // returns: no writer is waited for
}

// The size limit cuts the first write short and fails the next one; it works for root as well. Only the
// child is limited.
TEST(SWFileOps, ShortWriteGoesOnAndReportsTheFailureAfterIt) {
    TempFolder folder;
    const std::string path = folder / "limited";
    // The lambda passes only if CreateNewFile succeeds, WriteAll fails, and the error text is
    // filled.
    EXPECT_TRUE(PassesUnderFileSizeLimit(64, [&] {
        SWFileDescriptor file;
        std::string error;
        return SWFileOps::CreateNewFile(path, 0600, file, error) &&
               !SWFileOps::WriteAll(file.Get(), std::string(1000, 'x'), error) && !error.empty();
    }));
    // Exactly 64 bytes landed: the part the limit allowed was written before the failure was
    // reported.
    EXPECT_EQ(ReadAll(path), std::string(64, 'x'));
}

TEST(SWFileOps, NewAndUniqueFilesNeverTakeAnExistingName) {
    TempFolder folder;
    WriteFile(folder / "taken", "old");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    SWFileDescriptor file;
    std::string error;
    // A dangling link counts as a taken name, so the open fails with EEXIST instead of creating
    // the link's target.
    for (const char* name : {"taken", "dangling"}) {
        EXPECT_FALSE(SWFileOps::CreateNewFile(folder / name, 0600, file, error)) << name;
        EXPECT_EQ(errno, EEXIST) << name;
        EXPECT_FALSE(file.Valid());
    }
    EXPECT_EQ(ReadAll(folder / "taken"), "old");
    EXPECT_FALSE(fs::exists(folder / "nowhere"));  // the link was not followed

    std::set<std::string> paths;
    // Each of 50 files gets its own path as content, so duplicate names or crossed descriptors
    // would show up in the set size or the read-back.
    for (int i = 0; i < 50; ++i) {
        std::string path;
        ASSERT_TRUE(SWFileOps::CreateUniqueFile(folder.Path() + "/", "ZEM", ".part", 0600, file, path, error))
            << error;
        // rfind with position 0 checks that the path begins with the folder plus "ZEM".
        EXPECT_EQ(path.rfind(folder.Path() + "/ZEM", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 5), ".part");
        EXPECT_EQ(ModeOf(path), 0600u);
        ASSERT_TRUE(SWFileOps::WriteAll(file.Get(), path, error));
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 50u);
    for (const std::string& path : paths) {
        EXPECT_EQ(ReadAll(path), path);
    }

    std::string linked;
    const std::string existing = *paths.begin();
    // LinkUnique gives the existing file a second unique name; both names read the same bytes
    // afterwards.
    ASSERT_TRUE(SWFileOps::LinkUnique(existing, folder.Path() + "/", "ZEM", ".gzip", linked, error)) << error;
    EXPECT_EQ(ReadAll(linked), existing);
    EXPECT_EQ(ReadAll(existing), existing);

    // A missing folder fails, and the error text names it.
    EXPECT_FALSE(SWFileOps::CreateUniqueFile(folder / "missing/", "ZEM", ".tmp", 0600, file, linked, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(SWFileOps, AnExclusiveOpenTellsAFileInUseFromAFreeOne) {
    TempFolder folder;
    const std::string queued = folder / "queued";
    WriteFile(queued, "data");
    SWFileDescriptor file;
    std::string error;
    // While this open holds the file, a second exclusive open, even from this process, fails with
    // EWOULDBLOCK instead of waiting.
    ASSERT_TRUE(SWFileOps::OpenExclusive(queued, O_RDONLY | O_NOFOLLOW, file, error)) << error;
    SWFileDescriptor second;
    EXPECT_FALSE(SWFileOps::OpenExclusive(folder / "queued", O_RDONLY, second, error));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_FALSE(second.Valid());
    // Reset releases the first descriptor and with it the exclusive hold.
    file.Reset();

    FileLockHolder reader;
    // A shared lock held by another process also blocks an exclusive open.
    ASSERT_TRUE(reader.Hold(folder / "queued", false, 10000));
    EXPECT_FALSE(SWFileOps::OpenExclusive(folder / "queued", O_RDONLY, file, error));
    EXPECT_EQ(errno, EWOULDBLOCK);

    fs::create_symlink(queued, folder / "link");
    // O_NOFOLLOW from the caller is honoured, giving ELOOP on a link.
    EXPECT_FALSE(SWFileOps::OpenExclusive(folder / "link", O_RDONLY | O_NOFOLLOW, file, error));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(SWFileOps::OpenExclusive(folder / "missing", O_RDONLY, file, error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(SWFileOps, TruncationEmptiesOnlyAnExistingRegularFileInPlace) {
    TempFolder folder;
    const std::string log = folder / "a.log";
    WriteFile(log, "first line\r\n");
    SWFileDescriptor writer;
    std::string error;
    // The appending writer is opened before the truncation, to show that it keeps working on the
    // same file afterwards.
    ASSERT_TRUE(SWFileOps::OpenForAppend(log, 0644, writer, error)) << error;
    struct stat before {};
    ASSERT_EQ(stat(log.c_str(), &before), 0);

    ASSERT_TRUE(SWFileOps::TruncateFile(log, error)) << error;
    // The same file, emptied; its appending writer goes on at offset 0.
    struct stat info {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, before.st_ino);
    EXPECT_EQ(info.st_size, 0);
    // With O_APPEND the next record lands at offset 0, not at the old length.
    ASSERT_TRUE(SWFileOps::AppendRecord(writer.Get(), "next\r\n", error)) << error;
    EXPECT_EQ(ReadAll(log), "next\r\n");

    fs::create_symlink(log, folder / "link.log");
    fs::create_directory(folder / "dir.log");
    ASSERT_EQ(mkfifo((folder / "fifo.log").c_str(), 0600), 0);
    WriteFile(folder / "private", "kept\r\n");
    fs::create_hard_link(folder / "private", folder / "second.log");
    // A FIFO without a reader is refused by the open itself, which does not wait for one. A second name
    // may be any file of ours.
    const std::pair<std::string, int> refused[] = {{"link.log", ELOOP},
                                                   {"dir.log", EISDIR},
                                                   {"fifo.log", ENXIO},
                                                   {"missing.log", ENOENT},
                                                   {"second.log", EMLINK}};
    // Each refusal sets the expected errno and names the path. EMLINK is the refusal of a file
    // that has more than one name.
    for (const auto& [name, err] : refused) {
        EXPECT_FALSE(SWFileOps::TruncateFile(folder / name, error)) << name;
        EXPECT_EQ(errno, err) << name;
        EXPECT_NE(error.find(name), std::string::npos) << error;
    }
    // Refusal never creates a file, and the hard-linked "private" keeps its contents.
    EXPECT_FALSE(fs::exists(folder / "missing.log"));
    EXPECT_EQ(ReadAll(log), "next\r\n");  // nothing followed the link
    EXPECT_EQ(ReadAll(folder / "private"), "kept\r\n");
}

// Appending opens only a regular file, and never waits: a FIFO, with or without a reader, is refused at once
// (a reader that never comes would otherwise hold the open for good). Nothing but a regular file is opened at
// all: a reader waiting in its own open of the FIFO is not let through, as a device's driver would not be
// run. A regular file is appended to as before, with blocking writes.
TEST(SWFileOps, AppendingOpensOnlyARegularFileWithoutWaiting) {
    TempFolder folder;
    const std::string fifo = folder / "fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder / "dir.log");
    fs::create_symlink(folder / "a.log", folder / "link.log");
    struct Case {
        const char* name;
        std::string path;
        bool reader;
        int err;
    } cases[] = {
        {"a FIFO without a reader", fifo, false, EINVAL}, {"a FIFO with a reader", fifo, true, EINVAL},
        {"a device", "/dev/null", false, EINVAL},         {"a folder", folder / "dir.log", false, EISDIR},
        {"a link", folder / "link.log", false, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader waits in its open until a writer opens the FIFO.
        const pid_t reader = c.reader ? fork() : -1;
        if (reader == 0) {
            _exit(open(fifo.c_str(), O_RDONLY) >= 0 ? 0 : 1);
        }
        // Up to 500 tries of 10 ms, 5 s in all, for the child to be seen blocked in its FIFO open
        // before the writer tries.
        for (int wait = 0; reader > 0 && wait < 500 && !WaitsInFifoOpen(reader); ++wait) {
            usleep(10 * 1000);
        }
        // Runs the open on its own thread so that an open that blocks shows as a timeout instead
        // of hanging the test. errno is taken on that same thread.
        auto opening = std::async(std::launch::async, [&] {
            SWFileDescriptor file;
            std::string error;
            const bool opened = SWFileOps::OpenForAppend(c.path, 0644, file, error);
            return std::make_tuple(opened, errno, error);
        });
        if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waits";
            // Opening the FIFO to read without blocking releases a writer stuck in its open, so
            // the future can finish.
            SWFileDescriptor release(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
            opening.wait();
            continue;
        }
        const auto [opened, err, error] = opening.get();
        // After 100 ms the child must still be waiting: had the FIFO been opened for writing, its
        // open would have returned and it would have exited.
        if (reader > 0) {
            usleep(100 * 1000);
            EXPECT_EQ(waitpid(reader, nullptr, WNOHANG), 0) << "the FIFO was opened";
            kill(reader, SIGKILL);
            waitpid(reader, nullptr, 0);
        }
        EXPECT_FALSE(opened);
        EXPECT_EQ(err, c.err);
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
    // The link's target was never created by any of the refused opens.
    EXPECT_FALSE(fs::exists(folder / "a.log"));  // nothing followed the link

    SWFileDescriptor file;
    std::string error;
    ASSERT_TRUE(SWFileOps::OpenForAppend(folder / "a.log", 0644, file, error)) << error;
    // A regular file is opened with O_APPEND and without O_NONBLOCK, so writes block as usual.
    EXPECT_EQ(fcntl(file.Get(), F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    EXPECT_EQ(ModeOf(folder / "a.log"), 0644u);
}

TEST(SWFileOps, ReplaceSwapsTheWholeFileOrLeavesTheOldOne) {
    TempFolder folder;
    const std::string path = folder / "ZEM.reg";
    // The old text is longer than the new, so a leftover tail would show in the read-back.
    WriteFile(path, "old contents that are longer than the new ones");
    std::string error;
    ASSERT_TRUE(SWFileOps::ReplaceFile(path, "new", 0640, error)) << error;
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(ModeOf(path), 0640u);

    // A link in the target's place is replaced, not written through.
    WriteFile(folder / "elsewhere", "untouched");
    fs::create_symlink(folder / "elsewhere", folder / "link");
    ASSERT_TRUE(SWFileOps::ReplaceFile(folder / "link", "own", 0600, error)) << error;
    EXPECT_FALSE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(ReadAll(folder / "link"), "own");
    EXPECT_EQ(ReadAll(folder / "elsewhere"), "untouched");

    // A folder in the way: the rename fails after the temporary file was written.
    fs::create_directory(folder / "taken");
    // The rename onto a folder fails after the temporary file exists. The error text and the
    // listing below show that it was removed.
    EXPECT_FALSE(SWFileOps::ReplaceFile(folder / "taken", "text", 0600, error));
    EXPECT_NE(error.find("Could not replace"), std::string::npos) << error;
    EXPECT_FALSE(SWFileOps::ReplaceFile(folder / "missing/file", "text", 0600, error));
    // An empty path is refused too.
    EXPECT_FALSE(SWFileOps::ReplaceFile("", "text", 0600, error));
    // Only the four names made by the test remain: no failed replacement left a temporary file.
    EXPECT_EQ(Entries(folder.Path()), (std::vector<std::string>{"ZEM.reg", "elsewhere", "link", "taken"}));
    EXPECT_EQ(ReadAll(path), "new");
}

TEST(SWFileOps, PieceByPieceReplacementTakesEffectOnlyWhenCommitted) {
    TempFolder folder;
    const std::string path = folder / "download.msi";
    WriteFile(path, "old");
    std::string error;
    {
        // Leaving scope without Commit removes the temporary file, whose name begins with the
        // target path plus the given suffix.
        SWFileReplacement abandoned(path);
        ASSERT_TRUE(abandoned.Create(0600, error, ".part")) << error;
        EXPECT_EQ(abandoned.TemporaryPath().rfind(path + ".part", 0), 0u);
        ASSERT_TRUE(SWFileOps::WriteAll(abandoned.Descriptor(), "half", error));
    }
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"download.msi"});
    EXPECT_EQ(ReadAll(path), "old");

    SWFileReplacement replacement(path);
    ASSERT_TRUE(replacement.Create(0644, error)) << error;
    ASSERT_TRUE(SWFileOps::WriteAll(replacement.Descriptor(), "first ", error));
    ASSERT_TRUE(SWFileOps::WriteAll(replacement.Descriptor(), "second", error));
    // Writes go to the temporary file only, so the target keeps its old text until Commit renames
    // over it.
    EXPECT_EQ(ReadAll(path), "old");
    ASSERT_TRUE(replacement.Commit(error)) << error;
    EXPECT_EQ(ReadAll(path), "first second");
    EXPECT_EQ(ModeOf(path), 0644u);
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"download.msi"});
}

TEST(SWFileOps, ListingKeepsWhatTheFilterAsksFor) {
    TempFolder folder;
    for (const char* name : {"a.so", "b.SO", ".so", "x.tmp", "Y.TMP", ".tmp", "notes.txt"}) {
        WriteFile(folder / name, "x");
    }
    fs::create_directory(folder / "dir.so");
    fs::create_directory(folder / "dir.tmp");
    fs::create_symlink(folder / "a.so", folder / "link.so");
    fs::create_symlink(folder / "x.tmp", folder / "link.tmp");
    ASSERT_EQ(mkfifo((folder / "fifo.tmp").c_str(), 0600), 0);

    // Builds a ListFilter from its four settings, keeping the table below short.
    auto filter = [](const char* suffix, bool anyCase, bool alone, bool regular) {
        SWFileOps::ListFilter result;
        result.suffix = suffix;
        result.suffixAnyCase = anyCase;
        result.suffixAloneCounts = alone;
        result.regularFilesOnly = regular;
        return result;
    };
    struct Case {
        SWFileOps::ListFilter filter;
        std::vector<std::string> names;
    };
    // Traced: ".so" in exact case drops "b.SO" and the bare ".so" but keeps the folder and the
    // link. With regularFilesOnly, the links, folders and the FIFO go. The names come back sorted
    // in byte order, so ".tmp" comes before "Y.TMP", and that before "a.so".
    const Case cases[] = {
        // plug-ins and scripts: exact case, any kind of entry, the bare suffix is no name
        {filter(".so", false, false, false), {"a.so", "dir.so", "link.so"}},
        // temporary files: any case, the bare suffix too, only regular files, links never followed
        {filter(".tmp", true, true, true), {".tmp", "Y.TMP", "x.tmp"}},
        {filter("", false, false, true), {".so", ".tmp", "Y.TMP", "a.so", "b.SO", "notes.txt", "x.tmp"}},
        {filter("", false, false, false),
         {".so", ".tmp", "Y.TMP", "a.so", "b.SO", "dir.so", "dir.tmp", "fifo.tmp", "link.so", "link.tmp",
          "notes.txt", "x.tmp"}},
    };
    for (const Case& c : cases) {
        // The "stale" entry must vanish: ListFolder replaces its output list.
        std::vector<std::string> names{"stale"};
        std::string error;
        EXPECT_TRUE(SWFileOps::ListFolder(folder.Path(), c.filter, names, error)) << error;
        EXPECT_EQ(names, c.names) << c.filter.suffix;
    }

    std::vector<std::string> names{"stale"};
    std::string error;
    EXPECT_FALSE(SWFileOps::ListFolder(folder / "missing", {}, names, error));
    // On failure the list is emptied, not left holding old names.
    EXPECT_TRUE(names.empty());
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(SWFileOps, DeletingFolderContentsNeverLeavesTheFolder) {
    TempFolder folder;
    std::string error;
    const std::string target = folder / "download";
    const std::string outside = folder / "outside";
    fs::create_directories(target + "/sub/deeper");
    fs::create_directories(outside + "/keep");
    WriteFile(outside + "/secret", "kept");
    WriteFile(outside + "/keep/file", "kept");
    WriteFile(target + "/zemengine.msi", "x");
    WriteFile(target + "/.hidden", "x");
    WriteFile(target + "/sub/deeper/file", "x");
    // Links that point out of the target, to a file, a folder, a parent up from a nested folder,
    // and to nothing at all.
    fs::create_symlink(outside + "/secret", target + "/file-link");
    fs::create_directory_symlink(outside + "/keep", target + "/folder-link");
    fs::create_directory_symlink(outside, target + "/sub/deeper/up-link");
    fs::create_symlink(folder / "dangling", target + "/dangling-link");

    // The links are removed as links, so everything outside survives, and the target folder itself
    // stays, now empty.
    EXPECT_TRUE(SWFileOps::DeleteFolderContents(target + "/", error));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_TRUE(fs::exists(outside + "/secret"));
    EXPECT_TRUE(fs::exists(outside + "/keep/file"));

    // A folder that is itself a link is refused, whether or not the path ends in '/'.
    fs::create_directory_symlink(outside, folder / "link-to-outside");
    EXPECT_FALSE(SWFileOps::DeleteFolderContents(folder / "link-to-outside/", error));
    EXPECT_FALSE(SWFileOps::DeleteFolderContents(folder / "link-to-outside", error));
    EXPECT_TRUE(fs::exists(outside + "/secret"));

    EXPECT_FALSE(SWFileOps::DeleteFolderContents(folder / "missing/", error));
    // An already empty folder is success, and the path works without a trailing '/'.
    EXPECT_TRUE(SWFileOps::DeleteFolderContents(target, error));  // already empty
}

TEST(SWFileOps, FolderOfAPath) {
    // A path at the root keeps "/" as its folder, and a bare name gives ".".
    EXPECT_EQ(SWFileOps::FolderOf("/var/lib/zem/ZEM.reg"), "/var/lib/zem");
    EXPECT_EQ(SWFileOps::FolderOf("/ZEM.reg"), "/");
    EXPECT_EQ(SWFileOps::FolderOf("ZEM.reg"), ".");
}

}  // namespace
