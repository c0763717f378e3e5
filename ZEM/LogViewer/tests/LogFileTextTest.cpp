#include "ZEM/LogViewer/LogFileText.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

// Lines of 30 bytes: "line 00001 .................\r\n".
std::string Lines(int count) {
    std::string bytes;
    for (int i = 1; i <= count; ++i) {
        std::string line = "line " + std::to_string(100000 + i).substr(1) + " ";
        bytes += line + std::string(30 - 2 - line.size(), '.') + "\r\n";
    }
    return bytes;
}

TEST(LogFileText, ALargeLogShowsItsLastWholeLinesAfterANote) {
    TempFolder folder;
    const std::string path = folder / "ZEMENGINE_Event.log";
    struct Case {
        const char* name;
        std::string bytes;
        size_t limit;
        std::string shownAfterNote;  // empty: the file is shown whole, without a note
    };
    const std::vector<Case> cases = {
        {"empty", "", 300, ""},
        {"below the limit", Lines(9), 300, ""},
        {"at the limit", Lines(10), 300, ""},
        {"one byte over: the cut line is left out", Lines(10) + "x", 300, Lines(10).substr(30) + "x"},
        {"the limit ends at a line end", Lines(20), 300, Lines(20).substr(300)},
        {"one line longer than the limit", std::string(1000, 'y'), 300, std::string(300, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const LogFileText shown = ReadLogFileText(path, c.limit);
        ASSERT_TRUE(shown.opened);
        if (c.shownAfterNote.empty()) {
            EXPECT_EQ(shown.text, c.bytes);
            continue;
        }
        const std::string note = "[Earlier lines are left out: the log holds " +
                                 std::to_string(c.bytes.size()) + " bytes, the last lines follow.]\r\n";
        EXPECT_EQ(shown.text, note + c.shownAfterNote);
    }

    const LogFileText missing = ReadLogFileText(folder / "missing.log", 300);
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.why, "");
}

// The viewer runs as whoever starts it: a log that account may not read says whose it is and its mode. Clear
// refused by the file's mode is a plain system failure: the system's text alone, nothing added. Read and
// cleared in a child that runs as nobody when the test runs as root.
TEST(LogFileText, ALogThisAccountMayNotReadSaysWhoseItIsAndClearGivesTheSystemsTextAlone) {
    TempFolder folder{kTempEveryAccountReaches};  // nobody must reach the file to be refused by its mode
    const std::string path = folder / "ZEMENGINE_Event.log";
    std::ofstream(path) << "private\r\n";
    const bool root = geteuid() == 0;
    ASSERT_EQ(chmod(path.c_str(), root ? 0600 : 0), 0);
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (root && setuid(65534) != 0) {
            _exit(2);
        }
        const LogFileText shown = ReadLogFileText(path, 300);
        const CLogFileClear clear = ClearLogFile(path);
        const std::string answer = std::to_string(shown.opened) + " " + std::to_string(shown.error) + " " +
                                   shown.why + "|" + std::to_string(clear.cleared) + " " +
                                   std::to_string(clear.error) + " " + clear.why;
        _exit(write(pipeFds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 3);
    }
    close(pipeFds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string owner = root ? "root" : getpwuid(geteuid())->pw_name;
    EXPECT_EQ(answer, "0 " + std::to_string(EACCES) + " The file belongs to " + owner + " and has mode " +
                          (root ? "0600" : "0000") + ": this account may not read it.|0 " +
                          std::to_string(EACCES) + " ");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(ReadAll(path), "private\r\n");
}

}  // namespace
