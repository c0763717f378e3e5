#include "ScanEngine/KRSQLiteRegularFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ScanEngine/KRSQLiteHandles.h"

// A terminal at a database's name is refused like every file that is no regular one, and opening it never
// makes it the terminal of a program that has none: a service leads a session of its own, and a terminal
// it took would end it with a hang-up when its user logs off.
TEST(KRSQLiteRegularFiles, ATerminalIsRefusedAndNeverBecomesTheProgramsOwn) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[256] = {};
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
        GTEST_SKIP() << "no terminals here";
    }
    const std::string terminal = name;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setsid() < 0) {
            _exit(2);
        }
        KRSQLiteDb db;
        std::string error;
        if (KRSQLiteOpenReadOnly(terminal, db, error) || error != terminal + " is no regular file.") {
            _exit(3);
        }
        // Only a program with a terminal of its own can open this one.
        _exit(open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) < 0 ? 0 : 4);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the terminal was not refused; 4: it became the program's own";
}
