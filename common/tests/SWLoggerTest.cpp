#include "common/SWLogger.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "common/SWProgramLog.h"
#include "platform/SWFolders.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/FileLockHolder.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

const std::regex kStampedLine(
    R"((Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d, \d{4} \d\d:\d\d:\d\d\t(.*))");

// Writes `lines` lines "process <p> line <i> <payload>" from each of `processes` child processes and
// "thread <t> line <i> <payload>" from each of `threads` threads of this process, all at once, through
// loggers with the given size limit (0: the default).
void WriteAtOnce(const std::string& path, uint64_t limit, int threads, int processes, int lines,
                 const std::string& payload) {
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SWLogger logger(path, false, true);
            logger.SetMaxFileSize(limit);
            for (int i = 0; i < lines; ++i) {
                logger.Write("process %d line %d %s", p, i, payload.c_str());
            }
            _exit(0);
        }
        children.push_back(child);
    }
    {
        SWLogger logger(path, false, true);
        logger.SetMaxFileSize(limit);
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t) {
            running.emplace_back([&, t] {
                for (int i = 0; i < lines; ++i) {
                    logger.Write("thread %d line %d %s", t, i, payload.c_str());
                }
            });
        }
        for (auto& thread : running) {
            thread.join();
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

constexpr uid_t kNobody = 65534;

// In a child process of the test run as root: goes on as nobody.
bool BecomeNobody() {
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}

// Runs `body` in a child process whose file systems cannot swap two names (renameat2 fails with EINVAL, as
// NFS and CIFS answer it): true when it returned true.
bool PassesWhereNamesCannotBeSwapped(const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            _exit(2);
        }
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Narrows this process's bounding and effective capability sets to those the service units leave
// (CapabilityBoundingSet=CAP_NET_RAW CAP_DAC_READ_SEARCH), as the services write their logs: no
// CAP_DAC_OVERRIDE, CAP_FOWNER or CAP_CHOWN. The others stay permitted only, so that PassesAsNobody can still
// plant from there. Needs root.
bool TakeOnlyTheUnitsCapabilities() {
    constexpr uint64_t kUnits = (1ULL << CAP_NET_RAW) | (1ULL << CAP_DAC_READ_SEARCH);
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        if ((kUnits >> cap & 1) == 0 && cap != CAP_SETPCAP && prctl(PR_CAPBSET_DROP, cap) != 0 &&
            errno != EINVAL) {
            return false;
        }
    }
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (prctl(PR_CAPBSET_DROP, CAP_SETPCAP) != 0 || syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    data[0].effective = static_cast<uint32_t>(kUnits);
    data[1].effective = static_cast<uint32_t>(kUnits >> 32);
    data[0].inheritable = data[1].inheritable = 0;
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child process with the units' capabilities: true when it returned true there.
bool PassesWithTheUnitsCapabilities(const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(!TakeOnlyTheUnitsCapabilities() ? 2 : body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// "<base>/shared": a logs folder every account may write, sticky as /tmp is; `base` lies where nobody
// reaches.
std::string SharedFolder(const TempFolder& base) {
    const std::string shared = base.File("shared");
    EXPECT_EQ(chmod(base.Path().c_str(), 0755), 0);
    EXPECT_EQ(mkdir(shared.c_str(), 0755), 0);
    EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
    return shared;
}

bool SkippedWithoutRoot(const char* name) {
    if (geteuid() == 0) {
        return false;
    }
    std::printf("[ SKIPPED  ] %s: another account plants only where the test runs as root\n", name);
    return true;
}

}  // namespace

TEST(SWLogger, StampUsesEnglishMonthAndTwentyFourHourClock) {
    struct tm when {};
    when.tm_year = 2009 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 7;
    when.tm_sec = 33;
    EXPECT_EQ(SWLogger::FormatStamp(when), "Mar 05, 2009 14:07:33");
    when.tm_mon = 11;
    when.tm_hour = 23;
    EXPECT_EQ(SWLogger::FormatStamp(when), "Dec 05, 2009 23:07:33");
}

TEST(SWLogger, LinesAreStampedAndEndInCrLf) {
    TempFolder folder;
    std::string path = folder.File("a.log");
    {
        SWLogger logger(path, false, true);
        logger.Write("CSiteAgent::Run - %d devices", 3);
        logger.Write("%s", "");
        logger.Write("%s", "100% done, %s %d stays as written");
    }
    std::vector<std::string> lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 3u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kStampedLine)) << lines[0];
    EXPECT_EQ(match[2], "CSiteAgent::Run - 3 devices");
    ASSERT_TRUE(std::regex_match(lines[1], match, kStampedLine));
    EXPECT_EQ(match[2], "");
    ASSERT_TRUE(std::regex_match(lines[2], match, kStampedLine));
    EXPECT_EQ(match[2], "100% done, %s %d stays as written");
}

TEST(SWLogger, KeepsContentsAndContinuesAtTheEndOfAFileEmptiedByAnotherProgram) {
    TempFolder folder;
    std::string path = folder.File("b.log");
    { std::ofstream(path) << "old line\r\n"; }
    SWLogger logger(path, false, false);
    logger.Write("first");
    EXPECT_EQ(ReadAll(path), "old line\r\nfirst\r\n");
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    logger.Write("second");
    EXPECT_EQ(ReadAll(path), "second\r\n");
}

TEST(SWLogger, ModuleNameComesFirst) {
    TempFolder folder;
    std::string path = folder.File("c.log");
    SWLogger(path, true, false).Write("x");
    std::string text = ReadAll(path);
    EXPECT_EQ(text.rfind("/common_tests\tx\r\n", 0), 0u) << text;
}

TEST(SWLogger, MissingFolderOrEmptyPathWritesNothing) {
    TempFolder folder;
    SWLogger missing(folder.File("no/such/folder/d.log"), false, true);
    EXPECT_FALSE(missing.IsOpen());
    missing.Write("dropped");
    SWLogger none("", false, true);
    none.Write("dropped");
    EXPECT_FALSE(std::filesystem::exists(folder.File("no")));
}

// A program that ends before its log opens again (a one-shot run after a passing failure) still counts the
// lines it lost: in the log if it opens at the close, else on standard error.
TEST(SWLogger, LinesLostUntilTheCloseAreCountedAtTheClose) {
    for (const bool folderBack : {true, false}) {
        SCOPED_TRACE(folderBack ? "the folder is back at the close" : "the folder is still missing");
        TempFolder base;
        const std::string path = base.File("logs/ZEMENGINE_Event.log");
        testing::internal::CaptureStderr();
        {
            SWLogger logger(path, false, true);
            logger.Write("line 1");
            logger.Write("line 2");
            if (folderBack) {
                ASSERT_EQ(mkdir(base.File("logs").c_str(), 0755), 0);
            }
        }
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string count =
            "Could not open '" + path + "': No such file or directory: 2 lines were lost.";
        if (folderBack) {
            const std::vector<std::string> lines = Lines(ReadAll(path));
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("\t" + count), std::string::npos) << lines[0];
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said, count + "\n");
        }
    }
}

// 25 threads in this process and three other processes append to one file at once: every line arrives whole.
TEST(SWLogger, ConcurrentWritersNeverTearALine) {
    TempFolder folder;
    std::string path = folder.File("shared.log");
    const int kThreads = 25, kProcesses = 3, kLines = 200;
    const std::string payload(300, 'x');

    WriteAtOnce(path, 0, kThreads, kProcesses, kLines, payload);

    std::map<std::string, int> seen;
    const std::regex body(R"((thread|process) (\d+) line (\d+) x{300})");
    for (const std::string& line : Lines(ReadAll(path))) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kStampedLine)) << line.substr(0, 80);
        std::string message = match[2];
        ASSERT_TRUE(std::regex_match(message, body)) << message.substr(0, 80);
        ++seen[message];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>((kThreads + kProcesses) * kLines));
}

TEST(SWLogger, OldLogKeepsTheLogExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/var/lib/Logs/ZEMENGINE_Event.log", "/var/lib/Logs/ZEMENGINE_Event.old.log"},
        {"/x/zemengine_error.LOG", "/x/zemengine_error.old.LOG"},
        {"/x/CanonPlugin", "/x/CanonPlugin.old"},
        {"/in.log/name", "/in.log/name.old"},
        {"/x/.log", "/x/.log.old"},
    };
    for (const auto& [path, old] : cases) {
        EXPECT_EQ(SWLogger::OldLogPath(path), old) << path;
    }
}

// Threads of this process and another process write past the limit many times over: each file stays within
// it (give or take the other process's line in flight), every line is whole, and what the two files hold of a
// thread are its latest lines without a gap.
TEST(SWLogger, AtItsLimitALogRollsOverToOneOlderFileAndGoesOn) {
    TempFolder folder;
    const std::string path = folder.File("ZEMENGINE_Event.log");
    const std::string old = folder.File("ZEMENGINE_Event.old.log");
    constexpr uint64_t kLimit = 64 * 1024;
    const int kThreads = 8, kLines = 400;
    const std::string payload(200, 'x');

    WriteAtOnce(path, kLimit, kThreads, 1, kLines, payload);
    {
        SWLogger logger(path, false, true);
        logger.SetMaxFileSize(kLimit);
        logger.Write("the last line");
    }

    const size_t lineSize = ReadAll(path).find("\r\n") + 2;
    // Line numbers of each writer, oldest file first. The other process may well write last, and its lines
    // alone then fill both files.
    std::map<std::string, std::vector<int>> seen;
    const std::regex body(R"(((?:thread|process) \d+) line (\d+) x{200})");
    for (const std::string& file : {old, path}) {
        const std::string text = ReadAll(file);
        EXPECT_LE(text.size(), kLimit + 2 * lineSize) << file;
        for (const std::string& line : Lines(text)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, kStampedLine)) << line.substr(0, 80);
            std::string message = match[2];
            if (std::regex_match(message, match, body)) {
                seen[match[1]].push_back(std::stoi(match[2]));
            }
        }
    }
    EXPECT_NE(ReadAll(path).find("\tthe last line\r\n"), std::string::npos);
    EXPECT_GT(ReadAll(old).size(), kLimit - 2 * lineSize);
    ASSERT_FALSE(seen.empty());
    for (const auto& [writer, numbers] : seen) {
        SCOPED_TRACE(writer);
        for (size_t i = 0; i < numbers.size(); ++i) {
            ASSERT_EQ(numbers[i], kLines - static_cast<int>(numbers.size() - i)) << "a gap before line " << i;
        }
    }
}

// Only a file of the writers' own is a log. Whatever else stands at a log's name, found when the logger opens
// it at the start or again at a roll-over, is replaced by a new log in one step, with a line on stderr: a
// link, hard or symbolic, is never followed; a file another account put in a shared logs folder would hand it
// every line; a folder would drop them. One at the older file's name never makes a roll-over empty the log.
// Another account plants as nobody, in root's sticky folder every account may write; it may also race the
// roll-overs. Its rows run again with the units' capabilities, where its 0644 file does not open for writing.
TEST(SWLogger, WhatStandsAtALogsNameIsReplacedByALogOfItsOwn) {
    enum What { Link, Dangling, SecondName, OthersFile, OthersFolder, RacingFiles };
    struct Case {
        const char* name;
        What what;
        bool atRollOver;
        bool atOldName = false;
    } cases[] = {
        {"a link to a file, at start", Link, false},
        {"a dangling link, at start", Dangling, false},
        {"a link to a file, at a roll-over", Link, true},
        {"a dangling link, at a roll-over", Dangling, true},
        {"a second name of a file, at start", SecondName, false},
        {"a second name of a file, at a roll-over", SecondName, true},
        {"another account's file, at start", OthersFile, false},
        {"another account's file, between a roll-over's rename and the new open", OthersFile, true},
        {"another account's folder, at start", OthersFolder, false},
        {"another account's folder, at a roll-over", OthersFolder, true},
        {"another account's folder at the older file's name", OthersFolder, true, true},
        {"another account making files at the name all along", RacingFiles, true},
    };
    const std::string payload(200, 'x');
    for (const auto& [c, confined] : [&] {
             std::vector<std::pair<Case, bool>> runs;
             for (const Case& c : cases) {
                 runs.emplace_back(c, false);
                 if (c.what == OthersFile || c.what == OthersFolder || c.what == RacingFiles) {
                     runs.emplace_back(c, true);
                 }
             }
             return runs;
         }()) {
        SCOPED_TRACE(std::string(c.name) + (confined ? ", with the units' capabilities" : ""));
        const bool others = c.what == OthersFile || c.what == OthersFolder || c.what == RacingFiles;
        if (others && SkippedWithoutRoot(c.name)) {
            continue;
        }
        TempFolder base{kTempEveryAccountReaches};
        const std::string folder = SharedFolder(base);
        const std::string path = folder + "/ZEMENGINE_Error.log";
        const std::string old = SWLogger::OldLogPath(path);
        const std::string at = c.atOldName ? old : path;
        const std::string target = folder + "/target";
        if (c.what != Dangling) {
            std::ofstream(target) << "keep";
        }
        const auto plant = [&] {
            switch (c.what) {
                case Link:
                case Dangling:
                    return symlink(target.c_str(), at.c_str()) == 0;
                case SecondName:
                    return link(target.c_str(), at.c_str()) == 0;
                case OthersFile:
                    return PassesAsNobody([&] {
                        const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                        return fd >= 0 && fchmod(fd, 0644) == 0 && write(fd, "planted\r\n", 9) == 9;
                    });
                case OthersFolder:
                    return PassesAsNobody([&] {
                        return mkdir(at.c_str(), 0755) == 0 &&
                               (std::ofstream(at + "/inside") << "keep").good();
                    });
                case RacingFiles:
                    return true;
            }
            return false;
        };
        // The racer takes the log's name whenever it is free, keeps what it made open, and says at the end
        // how many of its files it made and how many received a line.
        int stop[2] = {-1, -1};
        int report[2] = {-1, -1};
        pid_t racer = -1;
        if (c.what == RacingFiles) {
            ASSERT_EQ(pipe(stop), 0);
            ASSERT_EQ(pipe(report), 0);
            racer = fork();
            ASSERT_GE(racer, 0);
            if (racer == 0) {
                close(stop[1]);
                if (!BecomeNobody()) {
                    _exit(1);
                }
                std::vector<int> made;
                for (int round = 0; round < 2000000 && made.size() < 1000; ++round) {
                    struct pollfd done = {stop[0], POLLIN, 0};
                    if (poll(&done, 1, 0) != 0) {
                        break;
                    }
                    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0666);
                    if (fd >= 0) {
                        fchmod(fd, 0666);
                        made.push_back(fd);
                    }
                }
                int fed = 0;
                for (const int fd : made) {
                    struct stat info {};
                    fed += fstat(fd, &info) == 0 && info.st_size > 0 ? 1 : 0;
                }
                const std::string counts = std::to_string(made.size()) + " " + std::to_string(fed);
                _exit(write(report[1], counts.data(), counts.size()) > 0 ? 0 : 1);
            }
            close(stop[0]);
            close(report[1]);
        }
        // 25 lines: one roll-over, nothing thrown away. The test's rename is a roll-over of its own: the next
        // line goes on in a new log, which 16 lines leave below its limit.
        const int lines = c.what == RacingFiles ? 400 : c.atRollOver && !c.atOldName ? 16 : 25;
        const auto run = [&] {
            std::unique_ptr<SWLogger> logger;
            if (c.atRollOver) {
                logger = std::make_unique<SWLogger>(path, false, true);
                logger->SetMaxFileSize(4096);
                logger->Write("before");
                if (!c.atOldName && c.what != RacingFiles && rename(path.c_str(), old.c_str()) != 0) {
                    return false;  // as the roll-over's rename would
                }
            }
            if (!plant()) {
                return false;
            }
            if (!c.atRollOver) {
                logger = std::make_unique<SWLogger>(path, false, true);
                logger->SetMaxFileSize(4096);
            }
            for (int i = 0; i < lines; ++i) {
                logger->Write("line %d %s", i, payload.c_str());
            }
            logger->Write("the last line");
            return true;
        };
        testing::internal::CaptureStderr();
        EXPECT_TRUE(confined ? PassesWithTheUnitsCapabilities(run) : run());
        const std::string said = testing::internal::GetCapturedStderr();

        if (c.what == RacingFiles) {
            close(stop[1]);
            char counts[64] = {};
            const ssize_t got = read(report[0], counts, sizeof counts - 1);
            close(report[0]);
            int status = 0;
            waitpid(racer, &status, 0);
            ASSERT_TRUE(got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            int made = 0;
            int fed = 0;
            ASSERT_EQ(std::sscanf(counts, "%d %d", &made, &fed), 2) << counts;
            std::printf("[ MEASURED ] the racer made %d files at the log's name; %d received lines\n", made,
                        fed);
            EXPECT_EQ(fed, 0) << "of " << made;
        } else {
            const std::map<What, std::string> was = {
                {Link, "a link to " + target},
                {Dangling, "a link to " + target},
                {SecondName, "a second name of another file"},
                {OthersFile, "a file of another account (uid 65534)"},
                {OthersFolder, "a folder"},
            };
            EXPECT_NE(said.find("Log file " + at + " was " + was.at(c.what) + "; "), std::string::npos)
                << said;
            const std::string all = ReadAll(old) + ReadAll(path);
            for (int i = 0; i < lines; ++i) {
                EXPECT_NE(all.find("\tline " + std::to_string(i) + " "), std::string::npos) << "line " << i;
            }
            EXPECT_EQ(all.find("planted"), std::string::npos);
        }
        for (const std::string& file : {path, old}) {
            struct stat info {};
            EXPECT_TRUE(lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                        info.st_uid == geteuid() && info.st_nlink == 1)
                << file;
        }
        EXPECT_NE(ReadAll(path).find("\tthe last line\r\n"), std::string::npos);
        if (c.what == Dangling) {
            EXPECT_FALSE(std::filesystem::exists(target));
        } else if (c.what != RacingFiles && c.what != OthersFolder) {
            EXPECT_EQ(ReadAll(target), "keep");
        }
        // Another account's folder is not emptied: it stays, with what it holds, under a hidden name.
        const std::string moved = " was a folder; it was moved to ";
        if (const size_t from = said.find(moved); c.what == OthersFolder && from != std::string::npos) {
            const size_t start = from + moved.size();
            const std::string aside = said.substr(start, said.find(" and ", start) - start);
            EXPECT_EQ(ReadAll(aside + "/inside"), "keep") << aside;
        } else {
            EXPECT_NE(c.what, OthersFolder) << said;
        }
    }
}

// A passing failure never silences a log for good, nor does a log removed while it is written. One that
// could not be opened, at the start (its folder away for a moment) or at a roll-over (no descriptor left, as
// with no free inode), is tried again at a later line, not before its reopen interval has passed, and the
// first line that reaches it says how many were lost and why. A log removed or moved away is noticed at the
// next line and made again at its name, in its folder made again if that was removed too, with a line that
// says so; that line went into the removed file and is written again. Every line is in a log, went with the
// file its program's operator removed, or is counted. Each row runs in a child, which may lower its limit of
// open files.
TEST(SWLogger, ALogThatCouldNotBeOpenedIsTriedAgainAndSaysWhatWasLost) {
    const std::string payload(200, 'x');
    enum When { AtStart, AtRollOver, Removed, MovedAway, FolderMadeAgain, RemovedWithItsFolder, RolledAway };
    struct Case {
        const char* name;
        When when;
        int lost;     // counted in the first line that reaches the log at last
        int removed;  // went with the removed file, before it was removed
    } cases[] = {
        {"at the start", AtStart, 26, 0},
        {"at a roll-over", AtRollOver, 9, 0},
        {"the log removed", Removed, 0, 1},
        {"the log moved away", MovedAway, 0, 0},
        {"the log moved away, its folder removed and made again", FolderMadeAgain, 0, 0},
        {"the log removed with its folder, made again later", RemovedWithItsFolder, 25, 1},
        {"rolled away twice by other writers, one of them between its rename and its open", RolledAway, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder base;
        const std::string folder = base.File("logs");
        const std::string path = folder + "/ZEMENGINE_Event.log";
        const std::string said = base.File("stderr");
        const std::string saved = base.File("saved.log");  // where the log was moved to
        const std::string old = SWLogger::OldLogPath(path);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            if (c.when != AtStart && mkdir(folder.c_str(), 0755) != 0) {
                _exit(2);
            }
            SWLogger logger(path, false, true);
            logger.SetMaxFileSize(4096);
            logger.SetReopenInterval(std::chrono::hours(1));
            logger.Write("line 0 %s", payload.c_str());  // loads the time zone: no open later on
            rlimit before{};
            getrlimit(RLIMIT_NOFILE, &before);
            std::thread roller;  // the other writer that holds the roll-over lock until its new log is open
            const auto rollOver = [&] {
                const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                return made >= 0 && close(made) == 0 && rename(path.c_str(), old.c_str()) == 0;
            };
            const bool done = [&] {
                switch (c.when) {
                    case AtStart:
                        return true;
                    case AtRollOver: {
                        const int lowestFree = dup(0);
                        close(lowestFree);
                        const rlimit none = {static_cast<rlim_t>(lowestFree), before.rlim_max};
                        return setrlimit(RLIMIT_NOFILE, &none) == 0;
                    }
                    case Removed:
                        return unlink(path.c_str()) == 0;
                    case MovedAway:
                        return rename(path.c_str(), saved.c_str()) == 0;
                    case FolderMadeAgain:
                        return rename(path.c_str(), saved.c_str()) == 0 && rmdir(folder.c_str()) == 0 &&
                               mkdir(folder.c_str(), 0755) == 0;
                    case RemovedWithItsFolder:
                        return unlink(path.c_str()) == 0 && rmdir(folder.c_str()) == 0;
                    case RolledAway: {
                        const int lock = open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
                        if (lock < 0 || flock(lock, LOCK_EX) != 0 || rename(path.c_str(), old.c_str()) != 0 ||
                            !rollOver()) {
                            return false;
                        }
                        roller = std::thread([&, lock] {
                            usleep(50 * 1000);
                            close(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
                            close(lock);
                        });
                        return true;
                    }
                }
                return false;
            }();
            if (!done) {
                _exit(2);
            }
            for (int i = 1; i < 25; ++i) {  // a roll-over at about line 17
                logger.Write("line %d %s", i, payload.c_str());
            }
            if (roller.joinable()) {
                roller.join();
            }
            setrlimit(RLIMIT_NOFILE, &before);
            mkdir(folder.c_str(), 0755);
            logger.Write("line 25 within the reopen interval");
            logger.SetReopenInterval(std::chrono::seconds(0));
            logger.Write("the first line after");
            logger.Write("the second line after");
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string text = ReadAll(path);
        const std::string all = ReadAll(saved) + ReadAll(old) + text;
        int kept = 0;
        for (int i = 0; i <= 25; ++i) {
            kept += all.find("\tline " + std::to_string(i) + " ") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(kept + c.lost + c.removed, 26) << kept << " kept\n" << all;
        const std::string stderrText = ReadAll(said);
        const std::vector<std::string> lines = Lines(text);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_NE(lines[lines.size() - 2].find("\tthe first line after"), std::string::npos);
        EXPECT_NE(lines.back().find("\tthe second line after"), std::string::npos);
        const std::string reason = c.when == AtRollOver ? "Too many open files" : "No such file or directory";
        const std::string count = "Could not open '" + path + "': " + reason + ": ";
        if (c.lost > 0) {
            EXPECT_EQ(lines.size(), 3u);
            EXPECT_NE(lines[0].find("\t" + count + std::to_string(c.lost) + " lines were lost."),
                      std::string::npos)
                << lines[0];
        } else {
            EXPECT_EQ(all.find("were lost"), std::string::npos) << all;
        }
        const std::string what =
            "Log file " + path +
            (c.when == Removed || c.when == RemovedWithItsFolder ? " was removed"
                                                                 : " was moved away or removed");
        switch (c.when) {
            case AtStart:
                break;
            case AtRollOver:
                EXPECT_NE(stderrText.find("Could not open '" + path + "': " + reason +
                                          "; its lines are counted as lost until it opens again.\n"),
                          std::string::npos)
                    << stderrText;
                break;
            case Removed:
            case MovedAway:
            case FolderMadeAgain:
                // Said once, in the log and on standard error, before the line written again.
                EXPECT_EQ(stderrText, what + "; a new log started.\n");
                EXPECT_EQ(CountOccurrences(all, "\t" + what + "; a new log started.\r\n"), 1U) << all;
                EXPECT_NE(all.find("\tline 1 ", all.find(what)), std::string::npos) << all;
                break;
            case RolledAway:
                EXPECT_EQ(stderrText, "");
                EXPECT_EQ(all.find("Log file"), std::string::npos) << all;
                break;
            case RemovedWithItsFolder:
                EXPECT_EQ(stderrText, what + " and could not be made again: Could not open '" + path + "': " +
                                          reason + "; its lines are counted as lost until it opens again.\n");
                break;
        }
    }
}

// A line cut short by a full disk (here the file size limit) is counted as lost with the lines after it, and
// the line that says so starts on a line of its own, not at the end of the piece.
TEST(SWLogger, ALineCutShortIsCountedAndTheNextStartsOnALineOfItsOwn) {
    TempFolder folder;
    const std::string path = folder.File("ZEMENGINE_Error.log");
    const std::string payload(200, 'x');
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        SWLogger logger(path, false, true);
        logger.Write("line 0 %s", payload.c_str());
        struct stat written {};
        rlimit limit{};
        if (stat(path.c_str(), &written) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(2);
        }
        const rlimit full = {static_cast<rlim_t>(written.st_size) + 100, limit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &full);
        logger.Write("line 1 %s", payload.c_str());  // a piece of it
        logger.Write("line 2 %s", payload.c_str());  // none of it
        setrlimit(RLIMIT_FSIZE, &limit);
        logger.Write("line 3");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("\tline 0 x"), std::string::npos);
    EXPECT_NE(lines[1].find("\tline 1 x"), std::string::npos);
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(R"(\w{3} \d\d, \d{4} \d\d:\d\d:\d\d\tCould not write '.*': )"
                             R"(only part of the record could be written: 2 lines were lost\.)")))
        << lines[2];
    EXPECT_NE(lines[3].find("\tline 3"), std::string::npos);
}

// A roll-over opens its files in the folder the logger opened at the start: a logs folder renamed away and
// replaced by another account's folder of the same name meanwhile receives nothing, and the log goes on where
// it was, both files of it.
TEST(SWLogger, ARollOverStaysInTheFolderOpenedAtTheStart) {
    if (SkippedWithoutRoot("a logs folder swapped for another account's")) {
        return;
    }
    TempFolder base{kTempEveryAccountReaches};
    const std::string folder = SharedFolder(base) + "/logs";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    SWLogger logger(folder + "/ZEMENGINE_Event.log", false, true);
    logger.SetMaxFileSize(4096);
    logger.Write("first");
    ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
    ASSERT_TRUE(PassesAsNobody([&] { return mkdir(folder.c_str(), 0777) == 0; }));
    const std::string payload(200, 'x');
    for (int i = 0; i < 25; ++i) {  // one roll-over
        logger.Write("line %d %s", i, payload.c_str());
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    const std::string kept = ReadAll(folder + ".away/ZEMENGINE_Event.old.log");
    const std::string all = kept + ReadAll(folder + ".away/ZEMENGINE_Event.log");
    EXPECT_NE(kept.find("\tfirst\r\n"), std::string::npos);
    for (int i = 0; i < 25; ++i) {
        EXPECT_NE(all.find("\tline " + std::to_string(i) + " x"), std::string::npos) << "line " << i;
    }
}

// Where the file system cannot swap two names in one step (a LogPath on NFS or CIFS), a folder at the log's
// name or at its older file's name is still replaced, and moved aside with what it holds: no line is lost.
TEST(SWLogger, WhereNamesCannotBeSwappedAFolderAtALogsNamesLosesNoLine) {
    const std::string payload(200, 'x');
    for (const bool atOldName : {false, true}) {
        SCOPED_TRACE(atOldName ? "a folder at the older file's name" : "a folder at the log's name");
        TempFolder folder;
        const std::string path = folder.File("ZEMENGINE_Error.log");
        const std::string old = SWLogger::OldLogPath(path);
        const std::string at = atOldName ? old : path;
        ASSERT_EQ(mkdir(at.c_str(), 0755), 0);
        ASSERT_TRUE((std::ofstream(at + "/inside") << "keep").good());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(PassesWhereNamesCannotBeSwapped([&] {
            SWLogger logger(path, false, true);
            logger.SetMaxFileSize(4096);
            for (int i = 0; i < 25; ++i) {  // one roll-over
                logger.Write("line %d %s", i, payload.c_str());
            }
            return true;
        }));
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string text = ReadAll(old) + ReadAll(path);
        for (int i = 0; i < 25; ++i) {
            EXPECT_NE(text.find("\tline " + std::to_string(i) + " x"), std::string::npos) << i << "\n"
                                                                                          << said;
        }
        const std::regex moved(atOldName ? "it was moved to (\\S+) and the log rolled over to its name\\."
                                         : "it was moved to (\\S+) and a new log started\\.");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(said, match, moved)) << said;
        EXPECT_EQ(ReadAll(match[1].str() + "/inside"), "keep");
    }
}

// On a file system that cannot swap two names and keeps the removed name of an open file as a hidden second
// name (NFS, FUSE: bindfs here), the log that replaced another account's file is one file of one name, so
// the next writer appends to it instead of taking it for a second name of another file and replacing it.
TEST(SWLogger, WhereNamesCannotBeSwappedAReplacementLeavesALogOfOneName) {
    if (SkippedWithoutRoot("a log on a FUSE file system")) {
        return;
    }
    TempFolder base{kTempEveryAccountReaches};
    const std::string backing = SharedFolder(base);
    const std::string mounted = base.File("mounted");
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    const std::string path = mounted + "/ZEMENGINE_Event.log";
    ASSERT_TRUE(PassesAsNobody([&] {
        const int fd = open((backing + "/ZEMENGINE_Event.log").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && fchmod(fd, 0644) == 0 && write(fd, "planted\r\n", 9) == 9;
    }));
    testing::internal::CaptureStderr();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // In a mount namespace of its own, so the mount ends with it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(2);
        }
        const pid_t bindfs = fork();
        if (bindfs == 0) {
            execlp("bindfs", "bindfs", backing.c_str(), mounted.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        if (bindfs < 0 || waitpid(bindfs, &status, 0) != bindfs || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            _exit(WIFEXITED(status) && WEXITSTATUS(status) == 127 ? 3 : 2);
        }
        const bool passed = PassesWithTheUnitsCapabilities([&] {
            SWLogger first(path, false, true);
            first.Write("first writer, line 1");
            SWLogger second(path, false, true);
            second.Write("second writer");
            first.Write("first writer, line 2");
            return true;
        });
        umount2(mounted.c_str(), MNT_DETACH);
        _exit(passed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 3) {
        std::printf("[ SKIPPED  ] a log on a FUSE file system: bindfs is not installed\n");
        return;
    }
    ASSERT_EQ(WEXITSTATUS(status), 0) << said;
    const std::vector<std::string> lines = Lines(ReadAll(backing + "/ZEMENGINE_Event.log"));
    ASSERT_EQ(lines.size(), 3u) << said;
    EXPECT_NE(lines[0].find("\tfirst writer, line 1"), std::string::npos);
    EXPECT_NE(lines[1].find("\tsecond writer"), std::string::npos);
    EXPECT_NE(lines[2].find("\tfirst writer, line 2"), std::string::npos);
    EXPECT_EQ(CountOccurrences(said, "was removed"), 1u) << said;
}

// Engines that start together on one shared folder where another account put a file at their log's name
// (and one at its roll-over lock's name too) each find it and replace it at once: they take turns, and every
// writer's lines end in the one log, with and without the exchange of two names, as root and with the units'
// capabilities.
TEST(SWLogger, WritersThatMeetAtAReplacementAgreeOnOneLog) {
    if (SkippedWithoutRoot("writers that meet at a replacement")) {
        return;
    }
    constexpr int kWriters = 6;
    constexpr int kLines = 10;
    constexpr int kRounds = 10;
    for (const auto& [swapping, confined, lockPlanted] : {std::tuple{true, false, false},
                                                          {true, true, false},
                                                          {false, false, false},
                                                          {false, true, false},
                                                          {true, false, true},
                                                          {true, true, true},
                                                          {false, false, true},
                                                          {false, true, true}}) {
        const std::string row = std::string(swapping ? "names swapped" : "three renames") +
                                (confined ? ", confined" : ", as root") +
                                (lockPlanted ? ", a file at the lock's name too" : "");
        SCOPED_TRACE(row);
        int lostRounds = 0;
        for (int round = 0; round < kRounds; ++round) {
            TempFolder base{kTempEveryAccountReaches};
            const std::string path = SharedFolder(base) + "/ZEMENGINE_Event.log";
            ASSERT_TRUE(PassesAsNobody([&] {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                const int lock =
                    lockPlanted ? open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_EXCL, 0666) : -1;
                return fd >= 0 && fchmod(fd, 0644) == 0 && write(fd, "planted\r\n", 9) == 9 &&
                       (!lockPlanted || (lock >= 0 && fchmod(lock, 0666) == 0));
            }));
            int start[2];
            ASSERT_EQ(pipe(start), 0);
            std::vector<pid_t> writers;
            for (int w = 0; w < kWriters; ++w) {
                const pid_t writer = fork();
                ASSERT_GE(writer, 0);
                if (writer == 0) {
                    close(start[1]);
                    char go;
                    if (read(start[0], &go, 1) != 0) {
                        _exit(2);
                    }
                    const auto write = [&] {
                        SWLogger logger(path, false, true);
                        for (int i = 0; i < kLines; ++i) {
                            logger.Write("writer %d line %d", w, i);
                        }
                        return true;
                    };
                    const auto run = [&] {
                        return swapping ? write() : PassesWhereNamesCannotBeSwapped(write);
                    };
                    // What each says on its standard error is no matter here.
                    _exit(fclose(stderr) == 0 && (confined ? PassesWithTheUnitsCapabilities(run) : run())
                              ? 0
                              : 1);
                }
                writers.push_back(writer);
            }
            close(start[0]);
            close(start[1]);
            for (const pid_t writer : writers) {
                int status = 0;
                waitpid(writer, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            const std::string text = ReadAll(path);
            EXPECT_EQ(text.find("planted"), std::string::npos);
            bool lost = false;
            for (int w = 0; w < kWriters; ++w) {
                for (int i = 0; i < kLines; ++i) {
                    lost = lost || text.find("\twriter " + std::to_string(w) + " line " + std::to_string(i) +
                                             "\r\n") == std::string::npos;
                }
            }
            lostRounds += lost ? 1 : 0;
        }
        std::printf("[ MEASURED ] %s: %d of %d rounds lost a writer's lines\n", row.c_str(), lostRounds,
                    kRounds);
        EXPECT_EQ(lostRounds, 0);
    }
}

// The folder a writer holds while it removes what stands at the lock's name: one a writer that ended at that
// moment left behind is removed once it is old, and the lock made. Anything else there, another account's,
// keeps what stands at the lock's name from being removed: the log never rolls over without the lock then.
// It moves to its fallback folder, with a line that says what stands where, or, with none, goes on past its
// limit and says so. Either way no line is lost.
TEST(SWLogger, WhatStandsAtTheRemovalFoldersNameNeverLetsALogRollOverWithoutItsLock) {
    if (SkippedWithoutRoot("what stands at the removal folder's name")) {
        return;
    }
    const std::string payload(200, 'x');
    enum What { OurFolderLeftBehind, OthersFile, OthersFolder };
    struct Case {
        const char* name;
        What what;
        bool fallback;
    } cases[] = {
        {"a folder of ours left behind", OurFolderLeftBehind, false},
        {"another account's file, nowhere else to go", OthersFile, false},
        {"another account's folder, with a fallback folder", OthersFolder, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder base{kTempEveryAccountReaches};
        const std::string folder = SharedFolder(base);
        const std::string path = folder + "/ZEMENGINE_Event.log";
        const std::string lock = path + ".lock";
        const std::string removing = folder + "/.ZEMENGINE_Event.log.lock.removing";
        const std::string fallback = base.File("fallback");
        ASSERT_EQ(mkdir(fallback.c_str(), 0755), 0);
        ASSERT_TRUE(PassesAsNobody([&] {
            const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            return fd >= 0 &&
                   (c.what != OthersFile || open(removing.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0) &&
                   (c.what != OthersFolder || mkdir(removing.c_str(), 0755) == 0);
        }));
        if (c.what == OurFolderLeftBehind) {
            ASSERT_EQ(mkdir(removing.c_str(), 0700), 0);
            const struct timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, removing.c_str(), old, 0), 0);
        }
        testing::internal::CaptureStderr();
        {
            SWLogger logger(path, false, true);
            logger.SetMaxFileSize(4096);
            if (c.fallback) {
                logger.SetFallbackFolder(fallback);
            }
            for (int i = 0; i < 25; ++i) {  // one roll-over
                logger.Write("line %d %s", i, payload.c_str());
            }
        }
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string moved = ReadAll(fallback + "/ZEMENGINE_Event.log");
        const std::string text = ReadAll(SWLogger::OldLogPath(path)) + ReadAll(path) + moved;
        for (int i = 0; i < 25; ++i) {
            EXPECT_NE(text.find("\tline " + std::to_string(i) + " x"), std::string::npos) << i << "\n"
                                                                                          << said;
        }
        EXPECT_EQ(text.find("holds its roll-over lock"), std::string::npos) << text;
        struct stat atLock {};
        ASSERT_EQ(lstat(lock.c_str(), &atLock), 0);
        struct stat atRemoving {};
        if (c.what == OurFolderLeftBehind) {
            EXPECT_FALSE(ReadAll(SWLogger::OldLogPath(path)).empty()) << "no roll-over";
            EXPECT_EQ(atLock.st_uid, geteuid());
            EXPECT_EQ(atLock.st_mode & 07777, 0600u);
            EXPECT_NE(said.find("Roll-over lock " + lock +
                                " was a file of another account (uid 65534); it was removed and a new lock "
                                "was made.\n"),
                      std::string::npos)
                << said;
            EXPECT_NE(lstat(removing.c_str(), &atRemoving), 0);
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(SWLogger::OldLogPath(path))) << "a roll-over without the lock";
        EXPECT_EQ(atLock.st_uid, kNobody);
        ASSERT_EQ(lstat(removing.c_str(), &atRemoving), 0);
        EXPECT_EQ(atRemoving.st_uid, kNobody);
        const std::string refusal =
            "Could not open '" + lock + "': it is a file of another account (uid 65534), and " + removing +
            ", which its writers hold while they replace it, is a " +
            (c.what == OthersFolder ? "folder" : "file") + " of another account (uid 65534)";
        if (c.fallback) {
            const std::string notice = "Logs folder " + folder + "/ is not used for ZEMENGINE_Event.log (" +
                                       refusal + "): it is in " + fallback + "/ instead.";
            EXPECT_NE(said.find(notice + "\n"), std::string::npos) << said;
            ASSERT_FALSE(Lines(moved).empty());
            EXPECT_NE(Lines(moved)[0].find("\t" + notice), std::string::npos) << moved;
        } else {
            EXPECT_EQ(
                CountOccurrences(text, "\tLog file " + path +
                                           " could not roll over: its roll-over lock cannot be taken (" +
                                           refusal + "); it goes on past its limit.\r\n"),
                1U)
                << text;
            EXPECT_GT(ReadAll(path).size(), 4096U);
        }
    }
}

// Nothing another program holds makes a logger wait or lose its lines: a FIFO at the log's name, at the
// start or at a roll-over, is never opened (a reader waiting for a writer is not let through) and is replaced
// by a new log. No other account can take the roll-over lock: it may hold the log, open to every reader, and
// put a lock file of its own beside it, and the log still rolls over at its limit. Only one of the log's own
// writers can hold the lock; the log then goes on past its limit and, at twice the limit, drops its lines
// until the lock is free rather than fill the disk. Each row runs in a child that must end in time; its
// standard error goes to a file.
TEST(SWLogger, ALogNeverWaitsOnWhatAnotherProgramHolds) {
    constexpr uint64_t kLimit = 4096;
    const std::string payload(200, 'x');
    enum Holder { NoOne, AnotherAccount, OneOfItsWriters };
    struct Case {
        const char* name;
        bool fifoAtStart;
        bool fifoAtRollOver;
        bool fifoReader;
        Holder holder;
        int lines;
        bool confined = false;
    } cases[] = {
        {"a FIFO at the name at the start", true, false, false, NoOne, 30},
        {"a FIFO with a reader waiting for a writer at the name at the start", true, false, true, NoOne, 30},
        {"a FIFO at the name at a roll-over", false, true, false, NoOne, 30},
        {"another account holds the log and a lock file it put beside it", false, false, false,
         AnotherAccount, 30},
        {"another account holds the log and a lock file it put beside it, with the units' capabilities",
         false, false, false, AnotherAccount, 30, true},
        {"one of its writers holds the roll-over lock past the limit", false, false, false, OneOfItsWriters,
         20},
        {"one of its writers holds the roll-over lock past twice the limit", false, false, false,
         OneOfItsWriters, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.holder == AnotherAccount && SkippedWithoutRoot(c.name)) {
            continue;
        }
        TempFolder base{kTempEveryAccountReaches};
        const std::string folder = SharedFolder(base);
        const std::string path = folder + "/ZEMENGINE_Event.log";
        const std::string lock = path + ".lock";
        const std::string said = base.File("stderr");
        auto logHolder = std::make_unique<FileLockHolder>();
        auto lockHolder = std::make_unique<FileLockHolder>();
        pid_t reader = -1;
        if (c.fifoAtStart) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (c.fifoReader) {
            reader = fork();
            ASSERT_GE(reader, 0);
            if (reader == 0) {
                _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
            }
            for (int wait = 0; wait < 500 && !WaitsInFifoOpen(reader); ++wait) {
                usleep(10 * 1000);
            }
        }
        if (c.holder == AnotherAccount) {
            std::ofstream(path) << "before\r\n";
            ASSERT_TRUE(PassesAsNobody([&] {
                const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0666);
                return fd >= 0 && fchmod(fd, 0666) == 0;
            }));
            ASSERT_TRUE(logHolder->Hold(path, true, 60000, kNobody));
            ASSERT_TRUE(lockHolder->Hold(lock, true, 60000, kNobody));
        }
        if (c.holder == OneOfItsWriters) {
            std::ofstream(path) << "before\r\n";
            const int made = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            ASSERT_GE(made, 0);
            close(made);
            ASSERT_TRUE(lockHolder->Hold(lock, true, 60000));
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            if (c.confined && !TakeOnlyTheUnitsCapabilities()) {
                _exit(2);
            }
            SWLogger logger(path, false, true);
            logger.SetMaxFileSize(kLimit);
            logger.Write("first");
            if (c.fifoAtRollOver && (unlink(path.c_str()) != 0 || mkfifo(path.c_str(), 0600) != 0)) {
                _exit(2);
            }
            for (int i = 0; i < c.lines; ++i) {
                logger.Write("line %d %s", i, payload.c_str());
            }
            logger.Write("the last line");
            std::fprintf(stderr, "open: %d, %s\n", logger.IsOpen(), logger.OpenError().c_str());
            _exit(0);
        }
        int status = -1;
        for (int wait = 0; wait < 100 && waitpid(child, &status, WNOHANG) == 0; ++wait) {
            usleep(100 * 1000);
        }
        if (status == -1) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the logger waits";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string stderrText = ReadAll(said);
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        const std::string text = ReadAll(path);
        const std::string old = ReadAll(SWLogger::OldLogPath(path));
        const std::string all = old + text;
        if (c.fifoAtStart || c.fifoAtRollOver) {
            // The FIFO is replaced like a link, the standard error says so, and the lines go on in a new log.
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_NE(stderrText.find("Log file " + path +
                                      " was not a regular file; it was removed and a new log started.\n"),
                      std::string::npos)
                << stderrText;
            EXPECT_NE(stderrText.find("open: 1, "), std::string::npos) << stderrText;
            EXPECT_NE(text.find("\tthe last line\r\n"), std::string::npos);
            if (reader > 0) {
                EXPECT_EQ(waitpid(reader, nullptr, WNOHANG), 0) << "the FIFO was opened";
                kill(reader, SIGKILL);
                waitpid(reader, nullptr, 0);
            }
            continue;
        }
        const std::string why =
            " one of its writers holds its roll-over lock (Resource temporarily unavailable)";
        const std::string held =
            "\tLog file " + path + " could not roll over:" + why + "; it goes on past its limit.\r\n";
        const std::string dropped = "Log file " + path + " is at twice its limit and" + why +
                                    ": its lines are dropped until it can roll over.\n";
        if (c.holder == AnotherAccount) {
            // Rolled over at its limit as if nothing were held; the lock file is the writers' own now.
            EXPECT_EQ(CountOccurrences(all, "roll-over lock"), 0U) << all.substr(0, 300);
            EXPECT_FALSE(old.empty());
            EXPECT_LE(text.size(), kLimit);
            for (int i = 0; i < c.lines; ++i) {
                EXPECT_NE(all.find("\tline " + std::to_string(i) + " "), std::string::npos) << "line " << i;
            }
            ASSERT_EQ(lstat(lock.c_str(), &info), 0);
            EXPECT_TRUE(info.st_uid == geteuid() && (info.st_mode & 0777) == 0600) << info.st_uid;
            continue;
        }
        // Past its limit, said once in the log; at twice the limit the lines are dropped, said once on
        // standard error, and the file stays within twice its limit.
        EXPECT_TRUE(old.empty());
        EXPECT_EQ(CountOccurrences(text, held), 1U) << text.substr(0, 300);
        EXPECT_GT(text.size(), kLimit);
        EXPECT_LE(text.size(), 2 * kLimit);
        const bool atTwice = c.lines > 40;
        EXPECT_EQ(CountOccurrences(stderrText, dropped), atTwice ? 1U : 0U) << stderrText;
        EXPECT_EQ(text.find("\tline " + std::to_string(c.lines - 1) + " ") == std::string::npos, atTwice);
        for (int i = 0; i < c.lines; ++i) {
            const bool found = text.find("\tline " + std::to_string(i) + " ") != std::string::npos;
            if (!found) {
                EXPECT_TRUE(atTwice && i > 30) << "line " << i << " lost before twice the limit";
                break;
            }
        }
        // Once the lock is free, the next line past the limit rolls over.
        lockHolder.reset();
        SWLogger logger(path, false, true);
        logger.SetMaxFileSize(kLimit);
        logger.Write("after");
        EXPECT_TRUE(std::filesystem::exists(SWLogger::OldLogPath(path)));
        EXPECT_NE(ReadAll(path).find("\tafter\r\n"), std::string::npos);
    }
}

// Two programs write one log and take turns at its roll-overs, whatever another account tries: it may hold
// the log and each new file under its name, and put a lock file of its own beside it. Where it also holds the
// folder the writers remove such a file under, the lock cannot be had: the log moves to its fallback folder,
// each writer saying why, and the writers take turns there. A rotated file thrown away by a second writer's
// rename would leave a new, small file at the older file's name: every file that reaches that name, in either
// folder, is looked at as it arrives. A log removed again and again while they write is made again by the
// writer that finds its name free, and the other goes on in it: neither replaces the other's new log.
TEST(SWLogger, WritersOfOneLogTakeTurnsAtItsRollOverWhateverAnotherAccountHolds) {
    constexpr uint64_t kLimit = 16 * 1024;
    constexpr int kWriters = 2;
    constexpr int kLines = 1500;
    const std::string payload(200, 'x');
    struct Case {
        const char* name;
        bool anotherAccount;
        bool confined = false;
        bool removalFolderPlanted = false;
        bool removed = false;
    } cases[] = {
        {"the log removed again and again", false, false, false, true},
        {"no other account", false},
        {"another account holds every file it can open", true},
        {"another account holds every file it can open, with the units' capabilities", true, true},
        {"another account's file at the lock's name and its folder at the removal folder's", true, false,
         true},
        {"another account's file at the lock's name and its folder at the removal folder's, with the units' "
         "capabilities",
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anotherAccount && SkippedWithoutRoot(c.name)) {
            continue;
        }
        TempFolder base{kTempEveryAccountReaches};
        const std::string folder = SharedFolder(base);
        const std::string path = folder + "/ZEMENGINE_Event.log";
        const std::string lock = path + ".lock";
        const std::string oldName = "ZEMENGINE_Event.old.log";
        const std::string fallback = base.File("fallback");
        ASSERT_EQ(mkdir(fallback.c_str(), 0755), 0);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        const int inShared = inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO);
        ASSERT_GE(inShared, 0);
        ASSERT_GE(inotify_add_watch(watch, fallback.c_str(), IN_MOVED_TO), 0);
        int stop[2];
        ASSERT_EQ(pipe(stop), 0);
        pid_t holder = -1;
        if (c.removed) {
            holder = fork();
            ASSERT_GE(holder, 0);
            if (holder == 0) {
                close(stop[1]);
                for (struct pollfd done = {stop[0], POLLIN, 0}; poll(&done, 1, 0) == 0; usleep(20 * 1000)) {
                    unlink(path.c_str());
                }
                _exit(0);
            }
        } else if (c.removalFolderPlanted) {
            ASSERT_TRUE(PassesAsNobody([&] {
                const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0666);
                return fd >= 0 && fchmod(fd, 0666) == 0 &&
                       mkdir((folder + "/.ZEMENGINE_Event.log.lock.removing").c_str(), 0755) == 0;
            }));
        } else if (c.anotherAccount) {
            // Takes the log's flock on each new file under its name, and the lock file's whenever it can.
            holder = fork();
            ASSERT_GE(holder, 0);
            if (holder == 0) {
                close(stop[1]);
                if (!BecomeNobody()) {
                    _exit(1);
                }
                const int planted = open(lock.c_str(), O_RDONLY | O_CREAT | O_EXCL, 0666);
                if (planted < 0 || fchmod(planted, 0666) != 0 || flock(planted, LOCK_EX | LOCK_NB) != 0) {
                    _exit(1);
                }
                std::vector<int> held;
                ino_t last = 0;
                for (int round = 0; round < 200000; ++round) {
                    struct pollfd done = {stop[0], POLLIN, 0};
                    if (poll(&done, 1, 0) != 0) {
                        break;
                    }
                    struct stat named {};
                    if (stat(path.c_str(), &named) == 0 && named.st_ino != last && held.size() < 1000) {
                        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
                        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
                            held.push_back(fd);
                            last = named.st_ino;
                        } else if (fd >= 0) {
                            close(fd);
                        }
                    }
                    const int fd = open(lock.c_str(), O_RDONLY | O_NONBLOCK);
                    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && held.size() < 1000) {
                        held.push_back(fd);
                    } else if (fd >= 0) {
                        close(fd);
                    }
                    usleep(100);
                }
                _exit(0);
            }
            usleep(100 * 1000);
        }
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t writer = fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                dup2(open(base.File("stderr." + std::to_string(w)).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                          0600),
                     2);
                if (c.confined && !TakeOnlyTheUnitsCapabilities()) {
                    _exit(2);
                }
                SWLogger logger(path, false, true);
                logger.SetMaxFileSize(kLimit);
                logger.SetFallbackFolder(fallback);
                for (int i = 0; i < kLines; ++i) {
                    logger.Write("writer %d line %d %s", w, i, payload.c_str());
                    usleep(50);
                }
                _exit(0);
            }
            writers.push_back(writer);
        }
        // Each file that reaches the older file's name, looked at as it arrives.
        const size_t lineSize = 240;  // a stamp, "writer 0 line 1499 ", the payload and CR LF
        int rotated = 0;
        int rotatedInShared = 0;
        int small = 0;
        for (int running = kWriters, wait = 0; running > 0 && wait < 60000; ++wait) {
            alignas(struct inotify_event) char events[4096];
            for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
                for (char* at = events; at < events + got;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(at);
                    if (event->len > 0 && oldName == event->name) {
                        ++rotated;
                        rotatedInShared += event->wd == inShared ? 1 : 0;
                        struct stat info {};
                        if (stat(((event->wd == inShared ? folder : fallback) + "/" + oldName).c_str(),
                                 &info) == 0 &&
                            static_cast<uint64_t>(info.st_size) < kLimit - 2 * lineSize) {
                            ++small;
                        }
                    }
                    at += sizeof(struct inotify_event) + event->len;
                }
            }
            for (pid_t& writer : writers) {
                int status = 0;
                if (writer > 0 && waitpid(writer, &status, WNOHANG) == writer) {
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                    writer = -1;
                    --running;
                }
            }
            usleep(100);
        }
        for (const pid_t writer : writers) {
            if (writer > 0) {
                kill(writer, SIGKILL);
                waitpid(writer, nullptr, 0);
                ADD_FAILURE() << "a writer did not finish";
            }
        }
        close(stop[1]);
        if (holder > 0) {
            int status = 0;
            waitpid(holder, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        close(stop[0]);
        close(watch);
        std::printf("[ MEASURED ] %s: %d roll-overs, %d rotated files thrown away\n", c.name, rotated, small);
        EXPECT_GT(rotated, 10);
        EXPECT_EQ(small, 0);
        // Moved at the first roll-over, never one without the lock, and each writer says what stands where.
        EXPECT_EQ(rotatedInShared > 0, !c.removalFolderPlanted) << rotatedInShared;
        const std::string moved =
            "Logs folder " + folder + "/ is not used for ZEMENGINE_Event.log (Could not open '" + lock +
            "': it is a file of another account (uid 65534), and " + folder +
            "/.ZEMENGINE_Event.log.lock.removing, which its writers hold while they replace "
            "it, is a folder of another account (uid 65534)): it is in " +
            fallback + "/ instead.\n";
        // Nothing else is said (but the removal of another account's lock file): no log of another writer
        // replaced, no line lost, no roll-over taken for a removal.
        const std::string notice = "Log file " + path + " was removed; a new log started.";
        size_t notices = 0;
        for (int w = 0; w < kWriters; ++w) {
            const std::string said = ReadAll(base.File("stderr." + std::to_string(w)));
            EXPECT_EQ(CountOccurrences(said, moved), c.removalFolderPlanted ? 1U : 0U) << said;
            std::istringstream lines(said);
            for (std::string line; std::getline(lines, line);) {
                notices += line == notice ? 1 : 0;
                EXPECT_TRUE(line == notice || line + "\n" == moved ||
                            line.rfind("Roll-over lock " + lock, 0) == 0)
                    << line;
            }
        }
        EXPECT_EQ(notices > 0, c.removed) << notices;
    }
}

// LogFileSizeLimit in megabytes: missing or 0 keeps the default, and no value turns the cap off.
TEST(SWProgramLog, TheSizeLimitSettingIsBounded) {
    constexpr uint64_t kMegabyte = 1024 * 1024;
    const std::vector<std::pair<std::optional<uint32_t>, uint64_t>> cases = {
        {std::nullopt, SWLogger::kDefaultMaxFileSize},
        {0, SWLogger::kDefaultMaxFileSize},
        {1, kMegabyte},
        {1024, 1024 * kMegabyte},
        {1025, 1024 * kMegabyte},
        {4294967295u, 1024 * kMegabyte},
    };
    for (const auto& [setting, bytes] : cases) {
        SCOPED_TRACE(setting ? std::to_string(*setting) : "missing");
        TempFolder folder;
        SWFolders::Roots roots;
        roots.settingsFile = folder.File("ZEM.reg");
        SWFolders::ScopedOverride scoped(roots);
        if (setting) {
            ASSERT_TRUE(SWSettingsStore(folder.File("ZEM.reg"))
                            .WriteNumber(SWProgramLog::kSizeLimitSetting, *setting));
        }
        EXPECT_EQ(SWProgramLog(folder.Path(), "ZEMENGINE").MaxFileSize(), bytes);
    }
}

TEST(SWProgramLog, EventLevelsAndLazyFiles) {
    struct Case {
        int loggingLevel;
        bool levelOneWritten;
        bool levelTwoWritten;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {-1, false, false}};
    for (const Case& c : cases) {
        TempFolder folder;
        SWProgramLog log(folder.Path(), "ZEMENGINE", c.loggingLevel);
        log.LogEvent("one", 1);
        log.LogEvent("two", 2);
        std::string events = ReadAll(log.EventLogPath());
        SCOPED_TRACE(c.loggingLevel);
        EXPECT_EQ(std::filesystem::exists(folder.File("ZEMENGINE_Event.log")), c.levelOneWritten);
        EXPECT_EQ(events.find("\tone\r\n") != std::string::npos, c.levelOneWritten);
        EXPECT_EQ(events.find("\ttwo\r\n") != std::string::npos, c.levelTwoWritten);
        EXPECT_FALSE(std::filesystem::exists(folder.File("ZEMENGINE_Error.log")));
        log.LogError("failed");
        EXPECT_NE(ReadAll(folder.File("ZEMENGINE_Error.log")).find("\tfailed\r\n"), std::string::npos);
    }
}

TEST(SWProgramLog, FreeFunctionsFormatOnceAndReachTheInstalledLog) {
    TempFolder folder;
    auto log = std::make_shared<SWProgramLog>(folder.Path(), "ZEMENGINEADMIN", 1);
    SWProgramLog::Install(log);
    LogError("CZEMConfig::Load - %s", "50%s of %d");
    LogEvent("CZEMConfig::Load - level %d", 1, 1);
    LogEvent("CZEMConfig::Load - level %d", 2, 2);
    SWProgramLog::Install(nullptr);
    LogError("not written: no log installed");

    std::vector<std::string> errors = Lines(ReadAll(log->ErrorLogPath()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\tCZEMConfig::Load - 50%s of %d"), std::string::npos);
    std::vector<std::string> events = Lines(ReadAll(log->EventLogPath()));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("level 1"), std::string::npos);
}

TEST(SWProgramLog, UnreadableSettingsLinesReachTheInstalledErrorLogOnce) {
    TempFolder folder;
    const std::string settings = folder.File("ZEM.reg");
    std::ofstream(settings) << "LoggingLevel=dword:2\nSiteKey=sz:secret\\key\n";
    auto log = std::make_shared<SWProgramLog>(folder.Path(), "ZEMENGINE", 1);
    SWProgramLog::Install(log);
    for (int cycle = 0; cycle < 3; ++cycle) {
        std::string key;
        EXPECT_FALSE(SWSettingsStore(settings).ReadString("SiteKey", key));
    }
    SWProgramLog::Install(nullptr);

    std::vector<std::string> errors = Lines(ReadAll(log->ErrorLogPath()));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\tSettings file " + settings + ", line 2 (\"SiteKey\") is ignored: "),
              std::string::npos);
    EXPECT_EQ(errors[0].find("secret"), std::string::npos);
}

TEST(SWProgramLog, LogsFolderFallsBackFromCommonDataToPersonalToTemp) {
    TempFolder folder;
    std::string common = folder.File("common"), personal = folder.File("home"), temp = folder.File("tmp");
    std::filesystem::create_directories(personal);
    std::filesystem::create_directories(temp);

    SWFolders::Roots roots;
    roots.commonAppData = folder.File("missing");
    roots.personal = personal;
    roots.temp = temp;
    {
        SWFolders::ScopedOverride scoped(roots);
        EXPECT_EQ(SWProgramLog::PrepareLogsFolder(), personal + "/Korvane Inc/Dalmoor/2.0/Logs/");
        EXPECT_TRUE(std::filesystem::is_directory(personal + "/Korvane Inc/Dalmoor/2.0/Logs"));
        EXPECT_EQ(SWProgramLog::PrepareLogsFolder(folder.File("custom")), folder.File("custom") + "/");
        EXPECT_TRUE(std::filesystem::is_directory(folder.File("custom")));
    }
    std::filesystem::create_directories(common);
    roots.commonAppData = common;
    {
        SWFolders::ScopedOverride scoped(roots);
        EXPECT_EQ(SWProgramLog::PrepareLogsFolder(), common + "/Korvane Inc/Dalmoor/2.0/Logs/");
    }
    roots.commonAppData = folder.File("missing");
    roots.personal = folder.File("missing");
    {
        SWFolders::ScopedOverride scoped(roots);
        std::string tempPath = SWFolders::TempPath();
        EXPECT_EQ(SWProgramLog::PrepareLogsFolder(), tempPath);
    }
}

// A service runs with umask 077, but its logs are for the log viewer, which runs as the user who starts it:
// the Logs folder it creates (with its parents) and the log files are open to every reader whatever the
// umask. A log that cannot be opened is said once on standard error (a service's journal).
TEST(SWProgramLog, LogsStayReadableUnderAPrivateUmaskAndAFailedOpenIsSaidOnce) {
    TempFolder folder;
    const mode_t before = umask(077);
    const std::string logs = SWProgramLog::PrepareLogsFolder(folder.File("data/2.0/Logs"));
    {
        SWProgramLog log(logs, "TEST", 1);
        log.LogEvent("event", 1);
        log.LogError("error");
    }
    umask(before);
    for (const std::string& path :
         {folder.File("data"), folder.File("data/2.0"), folder.File("data/2.0/Logs")}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0755u) << path;
    }
    for (const std::string& path : {logs + "TEST_Event.log", logs + "TEST_Error.log"}) {
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0644u) << path;
    }
    // A file that exists keeps its mode.
    ASSERT_EQ(chmod((logs + "TEST_Error.log").c_str(), 0600), 0);
    SWProgramLog(logs, "TEST").LogError("again");
    struct stat kept {};
    ASSERT_EQ(stat((logs + "TEST_Error.log").c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0600u);

    const std::string missing = folder.File("missing/");
    testing::internal::CaptureStderr();
    {
        SWProgramLog log(missing, "TEST", 1);
        log.LogError("dropped");
        log.LogError("dropped too");
    }
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "Could not open '" + missing +
            "TEST_Error.log': No such file or directory; its lines are counted as lost until it opens again.\n"
            "Could not open '" +
            missing + "TEST_Error.log': No such file or directory: 2 lines were lost.\n");
}

// A service's unit lets it write only the logs folder named when the unit was last brought up to date: a
// LogPath changed since is read-only to it (or missing, as it cannot be made). A folder another account could
// change would hand it every line: one it made first below a folder every account may write, or its link at
// the folder's name. The logs then go to the default Logs folder, which names the folder and why in the error
// log and on standard error. Each row runs in a child, which makes its folder read-only in a mount namespace
// of its own.
TEST(SWProgramLog, ALogsFolderThatCannotBeWrittenFallsBackToTheDefaultOne) {
    // Squashed: this account's new files come out as nobody's, as root's do on an NFS share that squashes
    // root (simulated with setfsuid); the default folder is then root's sticky one.
    enum Plant { Nothing, OthersFolder, OthersLink, OwnLink, Squashed };
    struct Case {
        const char* name;
        const char* logPath;
        const char* readOnly;  // bind-mounted read-only; root only
        const char* reason;    // nullptr: no fall-back; "{}" stands for the test's folder
        std::optional<bool> asRoot;
        Plant plant = Nothing;  // at logPath, by nobody but OwnLink
    } cases[] = {
        {"a read-only folder", "ro/logs", "ro", "cannot be written (Read-only file system)", true},
        {"a missing folder on a read-only file system", "ro/new/logs", "ro",
         "cannot be written (Read-only file system)", true},
        {"a folder this account may not write", "closed/logs", nullptr,
         "cannot be written (Permission denied)", false},
        {"a folder below a file", "file/logs", nullptr, "cannot be written (Not a directory)", std::nullopt},
        {"a folder it may write", "logs", nullptr, nullptr, std::nullopt},
        {"a folder another account made first in a shared one", "shared/logs", nullptr,
         "is not used ({}/shared/logs belongs to another account, uid 65534)", true, OthersFolder},
        {"another account's link at the folder's name", "shared/logs", nullptr,
         "is not used ({}/shared/logs is a link of another account, uid 65534)", true, OthersLink},
        {"a folder reached through a link of its own", "own", nullptr, nullptr, std::nullopt, OwnLink},
        {"a folder below one every account may write, without the sticky bit", "open/logs", nullptr,
         "is not used ({}/open may be changed by every account: it is writable by all, without the sticky bit)",
         std::nullopt},
        {"a folder where this account's new files belong to another", "shared", nullptr,
         "is not used (a new file there belongs to uid 65534, not to this account)", true, Squashed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && *c.asRoot != (geteuid() == 0)) {
            continue;  // root writes a closed folder; only root makes a mount namespace or plants as nobody
        }
        TempFolder folder{kTempEveryAccountReaches};
        SharedFolder(folder);
        const std::string planted = folder.File(c.logPath);
        switch (c.plant) {
            case OthersFolder:
                ASSERT_TRUE(PassesAsNobody([&] { return mkdir(planted.c_str(), 0777) == 0; }));
                break;
            case OthersLink:
                ASSERT_TRUE(PassesAsNobody([&] {
                    const std::string theirs = folder.File("shared/theirs");
                    return mkdir(theirs.c_str(), 0777) == 0 && symlink(theirs.c_str(), planted.c_str()) == 0;
                }));
                break;
            case OwnLink:
                std::filesystem::create_directories(folder.File("logs"));
                std::filesystem::create_directory_symlink(folder.File("logs"), planted);
                break;
            case Nothing:
            case Squashed:
                break;
        }
        std::filesystem::create_directories(folder.File("open"));
        chmod(folder.File("open").c_str(), 0777);
        std::filesystem::create_directories(folder.File("ro/logs"));
        std::filesystem::create_directories(folder.File("closed/logs"));
        chmod(folder.File("closed/logs").c_str(), 0555);
        std::ofstream(folder.File("file")) << "x";
        SWFolders::Roots roots;
        roots.commonAppData = folder.File("common");
        roots.settingsFile = folder.File("ZEM.reg");
        std::filesystem::create_directories(*roots.commonAppData);
        if (c.plant == Squashed) {
            chmod(roots.commonAppData->c_str(), 01777);
        }
        const std::string said = folder.File("stderr");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.readOnly != nullptr) {
                const std::string ro = folder.File(c.readOnly);
                if (unshare(CLONE_NEWNS) != 0 ||
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                    _exit(77);
                }
            }
            dup2(open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
            if (c.plant == Squashed) {
                setfsuid(kNobody);
            }
            SWFolders::ScopedOverride scoped(roots);
            SWProgramLog log(SWProgramLog::PrepareLogsFolder(folder.File(c.logPath)), "ZEMENGINE", 1, true);
            log.LogEvent("event", 1);
            log.LogError("error");
            std::fprintf(stderr, "folder: %s\n", log.LogsFolder().c_str());
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            std::printf("[ SKIPPED  ] %s: no mount namespace here\n", c.name);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string configured = folder.File(c.logPath) + "/";
        const std::string fallback = *roots.commonAppData + "/Korvane Inc/Dalmoor/2.0/Logs/";
        const std::string logs = c.reason ? fallback : configured;
        const std::string stderrText = ReadAll(said);
        EXPECT_NE(stderrText.find("folder: " + logs + "\n"), std::string::npos) << stderrText;
        EXPECT_EQ(Lines(ReadAll(logs + "ZEMENGINE_Event.log")).size(), 1u);
        std::vector<std::string> errors = Lines(ReadAll(logs + "ZEMENGINE_Error.log"));
        if (c.reason == nullptr) {
            EXPECT_EQ(errors.size(), 1u);
            EXPECT_FALSE(std::filesystem::exists(fallback));
            continue;
        }
        std::string reason = c.reason;
        if (const size_t at = reason.find("{}"); at != std::string::npos) {
            reason.replace(at, 2, folder.Path());
        }
        const std::string notice =
            "Logs folder " + configured + " " + reason + ": the logs are in " + fallback + " instead.";
        EXPECT_FALSE(std::filesystem::exists(configured + "ZEMENGINE_Error.log"));
        EXPECT_EQ(stderrText.rfind(notice + "\n", 0), 0u) << stderrText;
        if (errors.size() != 2u) {
            ADD_FAILURE() << errors.size() << " error lines";
            continue;
        }
        EXPECT_NE(errors[0].find("\t" + notice), std::string::npos) << errors[0];
        EXPECT_NE(errors[1].find("\terror"), std::string::npos) << errors[1];
    }
}

// Where another account's file at one of a log's names cannot be replaced (root's sticky folder keeps it from
// a writer of another account without CAP_FOWNER), that log moves to the default Logs folder with a first
// line that names the folder and why; the planted file is left, and no line is lost. The writer runs as an
// account of its own in a child, which writes past the 1 MB limit once so that the log rolls over.
TEST(SWProgramLog, ALogWhoseNameItCannotReplaceMovesToTheDefaultFolder) {
    if (SkippedWithoutRoot("a log whose name it cannot replace")) {
        return;
    }
    constexpr uid_t kWriter = 65533;
    const std::string line(1000, 'x');
    constexpr int kLines = 1200;
    for (const char* at : {"ZEMENGINE_Event.log", "ZEMENGINE_Event.old.log", "ZEMENGINE_Event.log.lock"}) {
        SCOPED_TRACE(at);
        TempFolder folder{kTempEveryAccountReaches};
        const std::string shared = SharedFolder(folder);
        const std::string planted = shared + "/" + at;
        ASSERT_TRUE(PassesAsNobody([&] {
            const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && write(fd, "planted\r\n", 9) == 9;
        }));
        SWFolders::Roots roots;
        roots.commonAppData = folder.File("common");
        roots.settingsFile = folder.File("ZEM.reg");
        ASSERT_TRUE(SWSettingsStore(*roots.settingsFile).WriteNumber(SWProgramLog::kSizeLimitSetting, 1));
        ASSERT_EQ(chmod(roots.settingsFile->c_str(), 0644), 0);
        std::filesystem::create_directories(*roots.commonAppData);
        ASSERT_EQ(chown(roots.commonAppData->c_str(), kWriter, kWriter), 0);
        const std::string said = folder.File("stderr");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
            if (setgroups(0, nullptr) != 0 || setgid(kWriter) != 0 || setuid(kWriter) != 0) {
                _exit(2);
            }
            SWFolders::ScopedOverride scoped(roots);
            SWProgramLog log(shared, "ZEMENGINE", 1, true);
            for (int i = 0; i < kLines; ++i) {
                log.LogEvent("line " + std::to_string(i) + " " + line, 1);
            }
            _exit(log.LogsFolder() == shared + "/" ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ReadAll(said);
        const std::string fallback = *roots.commonAppData + "/Korvane Inc/Dalmoor/2.0/Logs/";
        // Moved at the start, the log rolls over there too.
        const std::string moved =
            ReadAll(fallback + "ZEMENGINE_Event.old.log") + ReadAll(fallback + "ZEMENGINE_Event.log");
        const std::string notice =
            "Logs folder " + shared + "/ is not used for ZEMENGINE_Event.log (Could not open '" + planted +
            "': it is a file of another account (uid 65534) and cannot be replaced (" +
            std::system_category().message(EPERM) + ")): it is in " + fallback + " instead.";
        const std::vector<std::string> lines = Lines(moved);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("\t" + notice), std::string::npos) << lines[0];
        EXPECT_NE(ReadAll(said).find(notice + "\n"), std::string::npos) << ReadAll(said);
        EXPECT_EQ(ReadAll(planted), "planted\r\n");
        const std::string all =
            ReadAll(shared + "/ZEMENGINE_Event.log") + moved + ReadAll(fallback + "ZEMENGINE_Event.old.log");
        for (int i = 0; i < kLines; ++i) {
            ASSERT_NE(all.find("\tline " + std::to_string(i) + " x"), std::string::npos) << "line " << i;
        }
    }
}
