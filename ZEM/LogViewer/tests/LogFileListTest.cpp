#include "ZEM/LogViewer/LogFileList.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "ZEM/LogViewer/LogFileText.h"
#include "common/SWProgramLog.h"
#include "platform/SWFolders.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A machine of its own: common application data, home and TEMP hold Logs folders; the local and roaming
// application data folders do not exist.
class LogFileListTest : public ::testing::Test {
  protected:
    LogFileListTest() {
        for (const char* root : {"common", "home", "tmp"}) {
            fs::create_directories(Logs(root));
        }
        SWFolders::Roots roots;
        roots.commonAppData = mFolder / "common";
        roots.personal = mFolder / "home";
        roots.localAppData = mFolder / "missing-local";
        roots.roamingAppData = mFolder / "missing-roaming";
        roots.temp = mFolder / "tmp";
        roots.settingsFile = mFolder / "settings";
        mRoots = std::make_unique<SWFolders::ScopedOverride>(roots);
    }

    std::string Logs(const std::string& root) { return mFolder / (root + "/Korvane Inc/Dalmoor/2.0/Logs"); }
    static void Touch(const std::string& path) { std::ofstream(path) << "line\r\n"; }

    std::vector<std::pair<std::string, int32_t>> Listed(const LogFileList& list) {
        std::vector<std::pair<std::string, int32_t>> listed;
        for (size_t i = 0; i < list.Count(); ++i) {
            const std::string& path = list.At(i).path;
            listed.emplace_back(path.substr(mFolder.Path().size() + 1), list.At(i).group);
        }
        return listed;
    }

    TempFolder mFolder;
    std::unique_ptr<SWFolders::ScopedOverride> mRoots;
};

const std::string kCommon = "common/Korvane Inc/Dalmoor/2.0/Logs/";
const std::string kHome = "home/Korvane Inc/Dalmoor/2.0/Logs/";
const std::string kTemp = "tmp/Korvane Inc/Dalmoor/2.0/Logs/";

TEST_F(LogFileListTest, FilesAreGroupedByWriterAndOrderedByPathAcrossTheFolders) {
    for (const char* name :
         {"ZEMENGINE_Event.log", "ZEMENGINE_Error.log", "ZEMENGINEADMIN_Error.log", "ZAVIVidive_Error.log",
          "ZEMENGINEUpdater_Event.log", "notes.log", "readme.log.txt", "ZEMENGINE_Event.txt",
          "ZEMENGINE_Event.old.log", "ZEMENGINEUpdater_Event.OLD.log", "notes.old.log", ".old.log",
          "CanonPlugin.log", "CanonPlugin.old.log"}) {
        Touch(Logs("common") + "/" + name);
    }
    for (const char* name : {"ZEMENGINEADMIN_Event.log", "zemengine_event.LOG", "zavividive_event.Log",
                             "ZEMENGINEUpdater_Error.log", "a.log"}) {
        Touch(Logs("home") + "/" + name);
    }
    Touch(Logs("tmp") + "/ZEMENGINE_Error.log");
    // Not logs: a folder named like one, a FIFO, a link to a log; and the writers' TEMP fallback, which
    // lies outside the Logs folders.
    fs::create_directory(Logs("common") + "/old.log");
    ASSERT_EQ(mkfifo((Logs("home") + "/pipe.log").c_str(), 0600), 0);
    fs::create_symlink(Logs("common") + "/ZEMENGINE_Event.log", Logs("home") + "/ZEMENGINE_Error.log");
    Touch(mFolder / "tmp/ZEMENGINE_Event.log");

    LogFileList list;
    list.Refresh();
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {kCommon + "CanonPlugin.log", 0},  // the engine's plug-in writes it
        {kCommon + "CanonPlugin.old.log", 0},
        {kCommon + "ZEMENGINEADMIN_Error.log", 0},
        {kCommon + "ZEMENGINE_Error.log", 0},
        {kCommon + "ZEMENGINE_Event.log", 0},
        {kCommon + "ZEMENGINE_Event.old.log", 0},  // the older file a log rolls over to
        {kHome + "ZEMENGINEADMIN_Event.log", 0},
        {kHome + "zemengine_event.LOG", 0},
        {kTemp + "ZEMENGINE_Error.log", 0},
        {kCommon + "ZEMENGINEUpdater_Event.OLD.log", 1},
        {kCommon + "ZEMENGINEUpdater_Event.log", 1},
        {kHome + "ZEMENGINEUpdater_Error.log", 1},
        {kCommon + "ZAVIVidive_Error.log", 2},
        {kHome + "zavividive_event.Log", 2},
        {kCommon + ".old.log", 0x7FFF},
        {kCommon + "notes.log", 0x7FFF},
        {kCommon + "notes.old.log", 0x7FFF},
        {kHome + "a.log", 0x7FFF},
    };
    EXPECT_EQ(Listed(list), expected);

    // One folder alone: its Logs folder is searched; an empty folder is none.
    LogFileList one;
    EXPECT_TRUE(one.AddFolder(mFolder / "tmp/"));
    EXPECT_FALSE(one.AddFolder(""));
    const std::vector<std::pair<std::string, int32_t>> temp = {{kTemp + "ZEMENGINE_Error.log", 0}};
    EXPECT_EQ(Listed(one), temp);

    // A new Refresh starts over; nothing left gives an empty list.
    fs::remove_all(mFolder / "common");
    fs::remove_all(mFolder / "home");
    fs::remove_all(Logs("tmp"));
    list.Refresh();
    EXPECT_EQ(list.Count(), 0u);
}

TEST_F(LogFileListTest, TheFolderOfTheLogPathSettingIsListedOnce) {
    Touch(Logs("common") + "/ZEMENGINE_Event.log");
    fs::create_directories(mFolder / "moved");
    Touch(mFolder / "moved/ZEMENGINE_Error.log");
    SWSettingsStore store(mFolder / "settings");
    ASSERT_TRUE(store.WriteString("LogPath", mFolder / "moved/"));

    LogFileList list;
    list.Refresh();
    const std::vector<std::pair<std::string, int32_t>> moved = {{kCommon + "ZEMENGINE_Event.log", 0},
                                                                {"moved/ZEMENGINE_Error.log", 0}};
    EXPECT_EQ(Listed(list), moved);

    // A folder any account may write without the sticky bit is one the programs refuse: any account could
    // have put its own files there under their names. Sticky, it is theirs again.
    fs::permissions(mFolder / "moved", fs::perms::all);
    list.Refresh();
    const std::vector<std::pair<std::string, int32_t>> refused = {{kCommon + "ZEMENGINE_Event.log", 0}};
    EXPECT_EQ(Listed(list), refused);
    fs::permissions(mFolder / "moved", fs::perms::all | fs::perms::sticky_bit);
    list.Refresh();
    EXPECT_EQ(Listed(list), moved);
    // There, only this account's files of one name are logs to the programs: another account's file at a
    // log's name (until a program replaces it) and a second name of another file are not.
    Touch(mFolder / "secret");
    fs::create_hard_link(mFolder / "secret", mFolder / "moved/ZEMENGINEADMIN_Error.log");
    Touch(mFolder / "moved/ZEMENGINE_Event.log");
    if (geteuid() == 0) {
        ASSERT_EQ(chown((mFolder / "moved/ZEMENGINE_Event.log").c_str(), 65534, 65534), 0);
    } else {
        fs::remove(mFolder / "moved/ZEMENGINE_Event.log");
    }
    list.Refresh();
    EXPECT_EQ(Listed(list), moved);

    // Pointing at a Logs folder searched anyway adds nothing twice.
    ASSERT_TRUE(store.WriteString("LogPath", Logs("common")));
    list.Refresh();
    const std::vector<std::pair<std::string, int32_t>> once = {{kCommon + "ZEMENGINE_Event.log", 0}};
    EXPECT_EQ(Listed(list), once);
}

// A Logs folder is listed wherever links lead, by the path with the links resolved: a link at the Logs
// folder, one further up, and a LogPath folder moved to a bigger disk. Two special folders led to one folder
// list its files twice, side by side. Clear refuses a log through a link, with a second name, or below
// another account's folder (which the LogPath folder then is not listed for), and says why.
TEST_F(LogFileListTest, ALogsFolderThroughALinkIsListedAndClearSaysWhatItRefuses) {
    const std::string elsewhere = mFolder / "elsewhere/Korvane Inc/Dalmoor/2.0/Logs";
    const std::string disk = mFolder / "disk/zem";
    Touch(Logs("common") + "/ZEMENGINE_Event.log");
    fs::create_directories(elsewhere);
    Touch(elsewhere + "/ZEMENGINE_Error.log");
    fs::create_directories(mFolder / "missing-local/Korvane Inc/Dalmoor/2.0");
    fs::create_directory_symlink(elsewhere, Logs("missing-local"));
    fs::create_directories(mFolder / "missing-roaming");
    fs::create_directory_symlink(mFolder / "elsewhere/Korvane Inc", mFolder / "missing-roaming/Korvane Inc");
    fs::create_directories(disk);
    Touch(disk + "/ZEMENGINEADMIN_Event.log");
    fs::create_directory_symlink(disk, mFolder / "moved");
    ASSERT_TRUE(SWSettingsStore(mFolder / "settings").WriteString("LogPath", mFolder / "moved"));

    LogFileList list;
    list.Refresh();
    const std::vector<std::pair<std::string, int32_t>> expected = {
        {kCommon + "ZEMENGINE_Event.log", 0},
        {"disk/zem/ZEMENGINEADMIN_Event.log", 0},
        {"elsewhere/Korvane Inc/Dalmoor/2.0/Logs/ZEMENGINE_Error.log", 0},  // local application data
        {"elsewhere/Korvane Inc/Dalmoor/2.0/Logs/ZEMENGINE_Error.log", 0},  // roaming application data
    };
    EXPECT_EQ(Listed(list), expected);
    // Listed where it lies, the moved log clears like any other.
    const CLogFileClear cleared = ClearLogFile(list.At(1).path);
    EXPECT_TRUE(cleared.cleared) << cleared.why;
    EXPECT_EQ(ReadAll(disk + "/ZEMENGINEADMIN_Event.log"), "");

    // Swapped for a link after the list was built: refused, and the link named.
    Touch(disk + "/ZEMENGINEADMIN_Event.log");
    fs::rename(disk, mFolder / "disk/zem2");
    fs::create_directory_symlink(mFolder / "disk/zem2", disk);
    CLogFileClear refused = ClearLogFile(list.At(1).path);
    EXPECT_FALSE(refused.cleared);
    EXPECT_EQ(refused.why,
              "'" + disk +
                  "' is a link: a log is emptied where it lies, never through a link. Refresh List "
                  "of Log Files lists it there.");
    EXPECT_EQ(ReadAll(disk + "/ZEMENGINEADMIN_Event.log"), "line\r\n");
    fs::remove(disk);
    fs::rename(mFolder / "disk/zem2", disk);

    // A second name at the log's name: where hard links are not protected, any account that may write the
    // folder can give a file of ours that name. Refused, and the file kept.
    const std::string secret = mFolder / "secret";
    std::ofstream(secret) << "secret\r\n";
    fs::remove(disk + "/ZEMENGINEADMIN_Event.log");
    fs::create_hard_link(secret, disk + "/ZEMENGINEADMIN_Event.log");
    refused = ClearLogFile(list.At(1).path);
    EXPECT_FALSE(refused.cleared);
    EXPECT_EQ(refused.error, EMLINK);
    EXPECT_EQ(refused.why, "'" + list.At(1).path +
                               "' is a second name of another file: a log is emptied only under its one "
                               "name, as the other may be any file of this account's.");
    EXPECT_EQ(ReadAll(secret), "secret\r\n");
    fs::remove(disk + "/ZEMENGINEADMIN_Event.log");
    Touch(disk + "/ZEMENGINEADMIN_Event.log");

    if (geteuid() != 0) {
        return;  // only root can give a folder away
    }
    // Below another account's folder: the programs do not write there, so it is not listed, and Clear does
    // not empty a file there either.
    const std::string moved = list.At(1).path;
    ASSERT_EQ(chown((mFolder / "disk").c_str(), 65534, 65534), 0);
    list.Refresh();
    std::vector<std::pair<std::string, int32_t>> withoutIt = expected;
    withoutIt.erase(withoutIt.begin() + 1);
    EXPECT_EQ(Listed(list), withoutIt);
    refused = ClearLogFile(moved);
    EXPECT_FALSE(refused.cleared);
    EXPECT_EQ(refused.error, EPERM);
    EXPECT_EQ(refused.why,
              "The folder '" + mFolder / "disk" + "' belongs to " + getpwuid(65534)->pw_name +
                  ": a log in another account's folder is not emptied, as that account could put "
                  "another file in its place meanwhile.");
    EXPECT_EQ(ReadAll(disk + "/ZEMENGINEADMIN_Event.log"), "line\r\n");
}

// A program's log at its limit rolls over and the program goes on writing; the viewer lists both files with
// their program.
TEST_F(LogFileListTest, ALogAtItsLimitRollsOverAndBothFilesAreListed) {
    ASSERT_TRUE(SWSettingsStore(mFolder / "settings").WriteNumber(SWProgramLog::kSizeLimitSetting, 1));
    const std::string line(1000, 'x');
    {
        SWProgramLog log(Logs("common"), "ZEMENGINE", 2);
        for (int i = 0; i < 2500; ++i) {
            log.LogEvent("CScheduleThread::Run - " + std::to_string(i) + " " + line, 2);
        }
    }
    const std::string current = ReadAll(Logs("common") + "/ZEMENGINE_Event.log");
    const std::string old = ReadAll(Logs("common") + "/ZEMENGINE_Event.old.log");
    EXPECT_LE(current.size(), 1024u * 1024u);
    EXPECT_GT(old.size(), 1000u * 1024u);
    EXPECT_LE(old.size(), 1024u * 1024u);
    EXPECT_NE(current.find(" - 2499 x"), std::string::npos);
    // Nothing lost where one file ends and the next begins.
    const size_t lastOld = old.rfind(" - ") + 3;
    const int lastInOld = std::stoi(old.substr(lastOld, old.find(' ', lastOld) - lastOld));
    EXPECT_NE(current.find("\tCScheduleThread::Run - " + std::to_string(lastInOld + 1) + " x"),
              std::string::npos);
    EXPECT_EQ(current.find("\tCScheduleThread::Run - " + std::to_string(lastInOld + 1) + " x"),
              current.find('\t'));

    LogFileList list;
    list.Refresh();
    const std::vector<std::pair<std::string, int32_t>> expected = {{kCommon + "ZEMENGINE_Event.log", 0},
                                                                   {kCommon + "ZEMENGINE_Event.old.log", 0}};
    EXPECT_EQ(Listed(list), expected);
}

}  // namespace
