#include "common/SWLogger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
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
    std::map<int, std::vector<int>> seen;  // line numbers of each thread, oldest file first
    const std::regex body(R"(thread (\d+) line (\d+) x{200})");
    for (const std::string& file : {old, path}) {
        const std::string text = ReadAll(file);
        EXPECT_LE(text.size(), kLimit + 2 * lineSize) << file;
        for (const std::string& line : Lines(text)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(line, match, kStampedLine)) << line.substr(0, 80);
            std::string message = match[2];
            if (std::regex_match(message, match, body)) {
                seen[std::stoi(match[1])].push_back(std::stoi(match[2]));
            }
        }
    }
    EXPECT_NE(ReadAll(path).find("\tthe last line\r\n"), std::string::npos);
    EXPECT_GT(ReadAll(old).size(), kLimit - 2 * lineSize);
    ASSERT_FALSE(seen.empty());
    for (const auto& [thread, numbers] : seen) {
        SCOPED_TRACE(thread);
        for (size_t i = 0; i < numbers.size(); ++i) {
            ASSERT_EQ(numbers[i], kLines - static_cast<int>(numbers.size() - i)) << "a gap before line " << i;
        }
    }
}

// A link at a log's name, found when the logger opens the file at start or again at a roll-over, is never
// followed: it is removed with a line on stderr and the log goes on in a file of its own. A hard link is
// a link too: an account that may write a shared logs folder could give any file of ours the log's name.
TEST(SWLogger, ALinkAtTheLogsNameIsRemovedNotFollowed) {
    struct Case {
        const char* name;
        bool atRollOver;
        bool dangling;
        bool hard;
    } cases[] = {
        {"a link to a file, at start", false, false, false},
        {"a dangling link, at start", false, true, false},
        {"a link to a file, at a roll-over", true, false, false},
        {"a dangling link, at a roll-over", true, true, false},
        {"a second name of a file, at start", false, false, true},
        {"a second name of a file, at a roll-over", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("ZEMENGINE_Error.log");
        const std::string target = folder.File("target");
        if (!c.dangling) {
            std::ofstream(target) << "keep";
        }
        std::unique_ptr<SWLogger> logger;
        if (c.atRollOver) {
            logger = std::make_unique<SWLogger>(path, false, true);
            logger->SetMaxFileSize(4096);
            logger->Write("before");
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        ASSERT_EQ(c.hard ? link(target.c_str(), path.c_str()) : symlink(target.c_str(), path.c_str()), 0);
        testing::internal::CaptureStderr();
        if (c.atRollOver) {
            for (int i = 0; i < 40; ++i) {
                logger->Write("line %d %s", i, std::string(200, 'x').c_str());
            }
        } else {
            logger = std::make_unique<SWLogger>(path, false, true);
        }
        logger->Write("the last line");
        const std::string said = testing::internal::GetCapturedStderr();

        EXPECT_NE(said.find(c.hard ? path + " was a second name of another file"
                                   : path + " was a link to " + target),
                  std::string::npos)
            << said;
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_NE(ReadAll(path).find("\tthe last line\r\n"), std::string::npos);
        if (c.dangling) {
            EXPECT_FALSE(std::filesystem::exists(target));
        } else {
            EXPECT_EQ(ReadAll(target), "keep");
        }
    }
}

// Nothing another program holds makes a logger wait or lose its lines: a FIFO at the log's name, at the
// start or at a roll-over, and the roll-over lock held by another process (any account may take it through a
// read-only descriptor). Each row runs in a child that must end in time; its standard error goes to a file.
TEST(SWLogger, ALogNeverWaitsOnWhatAnotherProgramHolds) {
    constexpr uint64_t kLimit = 4096;
    const std::string payload(200, 'x');
    struct Case {
        const char* name;
        bool fifoAtStart;
        bool fifoAtRollOver;
        bool lockHeld;
        int lines;
    } cases[] = {
        {"a FIFO at the name at the start", true, false, false, 30},
        {"a FIFO at the name at a roll-over", false, true, false, 30},
        {"another process holds the roll-over lock past the limit", false, false, true, 20},
        {"another process holds the roll-over lock past twice the limit", false, false, true, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder.File("ZEMENGINE_Event.log");
        const std::string said = folder.File("stderr");
        auto holder = std::make_unique<FileLockHolder>();
        if (c.fifoAtStart) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (c.lockHeld) {
            std::ofstream(path) << "before\r\n";
            ASSERT_TRUE(holder->Hold(path, true, 60000));
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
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
        if (c.fifoAtStart || c.fifoAtRollOver) {
            // The FIFO is removed like a link, the standard error says so, and the lines go on in a new log.
            EXPECT_TRUE(S_ISREG(info.st_mode));
            EXPECT_NE(stderrText.find("Log file " + path +
                                      " was not a regular file; it was removed and a new log started.\n"),
                      std::string::npos)
                << stderrText;
            EXPECT_NE(stderrText.find("open: 1, "), std::string::npos) << stderrText;
            EXPECT_NE(ReadAll(path).find("\tthe last line\r\n"), std::string::npos);
            continue;
        }
        // The log went on past its limit and says why once; at twice the limit it rolled over without the
        // lock, and no line is lost.
        const std::string text = ReadAll(path);
        const std::string why =
            " another program holds its roll-over lock (Resource temporarily unavailable)";
        const std::string held =
            "\tLog file " + path + " could not roll over:" + why + "; it goes on past its limit.\r\n";
        const std::string unguarded =
            "\tLog file " + path + " rolls over without its lock at twice its limit:" + why + ".\r\n";
        const bool rolled = c.lines >= 30;
        const std::string old = rolled ? ReadAll(SWLogger::OldLogPath(path)) : std::string();
        const std::string all = old + text;
        EXPECT_LE(text.size(), 2 * kLimit);
        EXPECT_NE(text.find("\tthe last line\r\n"), std::string::npos);
        for (int i = 0; i < c.lines; ++i) {
            EXPECT_NE(all.find("\tline " + std::to_string(i) + " "), std::string::npos)
                << "line " << i << " lost";
        }
        const std::string& first = rolled ? old : text;
        const size_t at = first.find(held);
        EXPECT_NE(at, std::string::npos) << first.substr(0, 300);
        size_t notices = 0;
        for (size_t from = first.find(why); from != std::string::npos; from = first.find(why, from + 1)) {
            ++notices;
        }
        EXPECT_EQ(notices, rolled ? 2U : 1U) << "said once while held, once when it rolled over";
        if (rolled) {
            EXPECT_NE(old.find(unguarded), std::string::npos) << old.substr(old.size() - 300);
            EXPECT_EQ(text.find(why), std::string::npos);
            std::filesystem::remove(SWLogger::OldLogPath(path));
        } else {
            EXPECT_GT(text.size(), kLimit);
            EXPECT_FALSE(std::filesystem::exists(SWLogger::OldLogPath(path)));
        }
        // Once the lock is free, the next line past the limit rolls over.
        holder.reset();
        SWLogger logger(path, false, true);
        logger.SetMaxFileSize(kLimit);
        for (int i = 0; i < 20; ++i) {
            logger.Write("after %d %s", i, payload.c_str());
        }
        EXPECT_TRUE(std::filesystem::exists(SWLogger::OldLogPath(path)));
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
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Could not open '" + missing +
                  "TEST_Error.log': No such file or directory; its lines are dropped.\n");
}

// A service's unit lets it write only the logs folder named when the unit was last brought up to date: a
// LogPath changed since is read-only to it (or missing, as it cannot be made). Its logs then go to the
// default Logs folder, which names the folder and why in the error log and on standard error. Each row runs
// in a child, which makes its folder read-only in a mount namespace of its own.
TEST(SWProgramLog, ALogsFolderThatCannotBeWrittenFallsBackToTheDefaultOne) {
    struct Case {
        const char* name;
        const char* logPath;
        const char* readOnly;  // bind-mounted read-only; root only
        const char* reason;    // nullptr: no fall-back
        std::optional<bool> asRoot;
    } cases[] = {
        {"a read-only folder", "ro/logs", "ro", "Read-only file system", true},
        {"a missing folder on a read-only file system", "ro/new/logs", "ro", "Read-only file system", true},
        {"a folder this account may not write", "closed/logs", nullptr, "Permission denied", false},
        {"a folder below a file", "file/logs", nullptr, "Not a directory", std::nullopt},
        {"a folder it may write", "logs", nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && *c.asRoot != (geteuid() == 0)) {
            continue;  // root writes a closed folder; only root makes a mount namespace here
        }
        TempFolder folder;
        std::filesystem::create_directories(folder.File("ro/logs"));
        std::filesystem::create_directories(folder.File("closed/logs"));
        chmod(folder.File("closed/logs").c_str(), 0555);
        std::ofstream(folder.File("file")) << "x";
        SWFolders::Roots roots;
        roots.commonAppData = folder.File("common");
        roots.settingsFile = folder.File("ZEM.reg");
        std::filesystem::create_directories(*roots.commonAppData);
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
        const std::string notice = "Logs folder " + configured + " cannot be written (" + c.reason +
                                   "): the logs are in " + fallback + " instead.";
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_NE(errors[0].find("\t" + notice), std::string::npos) << errors[0];
        EXPECT_NE(errors[1].find("\terror"), std::string::npos) << errors[1];
        EXPECT_EQ(stderrText.rfind(notice + "\n", 0), 0u) << stderrText;
    }
}
