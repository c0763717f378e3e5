#include "ZEM/LogViewer/CLogViewerFrame.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ZEM/Desktop/CZEMPrompts.h"
#include "platform/SWFolders.h"
#include "platform/tests/MachineRoots.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"
#include "tests/support/QtWaitFor.h"

namespace {

namespace fs = std::filesystem;

// Records the message boxes and answers the questions.
class FakePrompts : public CZEMPrompts {
  public:
    void ShowMessage(QWidget*, const std::string& text) override { messages.push_back(text); }
    bool AskYesNo(QWidget*, const std::string& text) override {
        questions.push_back(text);
        return answer;
    }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool answer = false;
};

const char* const kFileCommands[] = {"Refresh", "Copy", "Select All", "Clear Log"};

// A machine of its own whose common application data folder holds the Logs folder.
class LogViewerTest : public ::testing::Test {
  protected:
    LogViewerTest() {
        SWFolders::Roots roots = MachineRoots(mFolder.Path());
        fs::create_directories(mLogs);
        mRoots = std::make_unique<SWFolders::ScopedOverride>(roots);
    }

    void WriteLog(const std::string& name, const std::string& bytes) {
        std::ofstream(mLogs + "/" + name, std::ios::binary) << bytes;
    }

    CLogViewerFrame& Open() {
        mFrame = std::make_unique<CLogViewerFrame>(mPrompts);
        mFrame->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(mFrame.get()));
        return *mFrame;
    }

    // The item of a group node, or of a file below it.
    QTreeWidgetItem* Item(int group, int file = -1) {
        QTreeWidgetItem* node = mFrame->Tree()->topLevelItem(group);
        return file < 0 || !node ? node : node->child(file);
    }
    // Selects the item and waits until the file it names is in the view.
    void Select(QTreeWidgetItem* item) {
        mFrame->Tree()->setCurrentItem(item);
        WaitUntilShown();
    }
    void WaitUntilShown() {
        EXPECT_TRUE(WaitFor([&] { return !mFrame->Reading(); }));
    }

    // Whether each of Refresh, Copy, Select All and Clear Log is on.
    std::vector<bool> FileCommands() {
        return {mFrame->Action(CLogViewerFrame::IdRefresh)->isEnabled(),
                mFrame->Action(CLogViewerFrame::IdCopy)->isEnabled(),
                mFrame->Action(CLogViewerFrame::IdSelectAll)->isEnabled(),
                mFrame->Action(CLogViewerFrame::IdClearLog)->isEnabled()};
    }
    std::string Shown() { return mFrame->TextView()->toPlainText().toStdString(); }
    std::string Status() { return mFrame->StatusText().toStdString(); }

    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
        return QtWaitFor(condition, timeoutMs);
    }

    TempFolder mFolder;
    const std::string mLogs = mFolder / "common/Korvane Inc/Dalmoor/2.0/Logs";
    std::unique_ptr<SWFolders::ScopedOverride> mRoots;
    std::shared_ptr<FakePrompts> mPrompts = std::make_shared<FakePrompts>();
    std::unique_ptr<CLogViewerFrame> mFrame;
};

const std::vector<bool> kOn = {true, true, true, true};
const std::vector<bool> kOff = {false, false, false, false};

TEST_F(LogViewerTest, GroupsAndFilesShowTheirTextsAndSwitchTheFileCommands) {
    WriteLog("ZEMENGINE_Event.log",
             "Dec 12, 2026 09:00:02\tStarted\r\nDec 12, 2026 09:00:03\tGr\xc3\xb6\xc3\x9f"
             "e 1042\r\n");
    WriteLog("ZEMENGINEUpdater_Error.log", "");
    WriteLog("notes.log", "x\r\n");
    CLogViewerFrame& frame = Open();
    EXPECT_EQ(frame.windowTitle().toStdString(), "Korvane DX ZEM Log Viewer");
    ASSERT_EQ(frame.Tree()->topLevelItemCount(), 3);
    EXPECT_EQ(Item(0)->text(0).toStdString(), "ZEM Service");
    EXPECT_EQ(Item(1)->text(0).toStdString(), "ZEM Updater Service");
    EXPECT_EQ(Item(2)->text(0).toStdString(), "Other");
    EXPECT_EQ(Item(0, 0)->text(0).toStdString(), "ZEMENGINE_Event.log");
    EXPECT_TRUE(Item(0)->isExpanded());
    EXPECT_EQ(FileCommands(), kOff);

    Select(Item(1));
    EXPECT_EQ(Status(), "ZEM Updater Service");
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(FileCommands(), kOff);

    // UTF-8 with CR LF line ends.
    Select(Item(0, 0));
    EXPECT_EQ(Status(), mLogs + "/ZEMENGINE_Event.log");
    EXPECT_EQ(Shown(),
              "Dec 12, 2026 09:00:02\tStarted\nDec 12, 2026 09:00:03\tGr\xc3\xb6\xc3\x9f"
              "e 1042\n");
    EXPECT_EQ(FileCommands(), kOn);

    // Select All and Copy take the text view's whole text with the focus in the tree.
    frame.Tree()->setFocus();
    QTest::keyClick(frame.Tree(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(frame.Tree(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), Shown());

    // Refresh reads the file again; a new file shows up only with the list.
    WriteLog("ZEMENGINE_Error.log", "e\r\n");
    std::ofstream(mLogs + "/ZEMENGINE_Event.log", std::ios::app) << "Dec 12, 2026 09:00:04\tMore\r\n";
    QTest::keyClick(frame.Tree(), Qt::Key_F5);
    WaitUntilShown();
    EXPECT_NE(Shown().find("More"), std::string::npos);
    EXPECT_EQ(Item(0)->childCount(), 1);

    frame.Action(CLogViewerFrame::IdRefreshList)->trigger();
    EXPECT_EQ(Shown(), "");
    EXPECT_EQ(FileCommands(), kOff);
    EXPECT_EQ(Item(0)->childCount(), 2);
    EXPECT_EQ(Item(0, 0)->text(0).toStdString(), "ZEMENGINE_Error.log");
}

TEST_F(LogViewerTest, WithoutLogsTheTreeSaysSo) {
    CLogViewerFrame& frame = Open();
    ASSERT_EQ(frame.Tree()->topLevelItemCount(), 1);
    Select(Item(0));
    EXPECT_EQ(Status(), "No logs found");
    EXPECT_EQ(FileCommands(), kOff);
}

TEST_F(LogViewerTest, AFileDeletedAfterListingShowsWhyItCannotBeOpened) {
    WriteLog("ZEMENGINE_Error.log", "e\r\n");
    Open();
    fs::remove(mLogs + "/ZEMENGINE_Error.log");
    Select(Item(0, 0));
    const std::string shown =
        "Error opening file:\nNo such file or directory\n" + mLogs + "/ZEMENGINE_Error.log";
    EXPECT_EQ(Shown(), shown);
    EXPECT_EQ(Status(), "Error opening file.");
    EXPECT_EQ(FileCommands(), kOn);  // Refresh can try again

    // Clearing it fails with the reason, and the view shows the same again.
    mPrompts->answer = true;
    mFrame->Action(CLogViewerFrame::IdClearLog)->trigger();
    WaitUntilShown();
    ASSERT_EQ(mPrompts->messages.size(), 1u);
    EXPECT_EQ(mPrompts->messages[0], "Failed to clear log file:\nNo such file or directory");
    EXPECT_EQ(Shown(), shown);
    EXPECT_FALSE(fs::exists(mLogs + "/ZEMENGINE_Error.log"));
}

// The file is read on another thread: the window has nothing of it until its event loop runs. A large log
// shows its last lines after a note.
TEST_F(LogViewerTest, LogsAreReadOffTheWindowsThreadAndALargeOneShowsItsEnd) {
    struct Case {
        const char* name;
        size_t bytes;
        bool whole;
    };
    const std::vector<Case> cases = {
        {"ZEMENGINE_Event.log", 1024 * 1024, true},
        {"ZEMENGINE_Error.log", 40 * 1024 * 1024, false},
    };
    std::vector<std::string> logs;  // as shown: LF line ends
    for (const Case& c : cases) {
        std::string bytes;
        std::string shown;
        for (int line = 1; bytes.size() < c.bytes; ++line) {
            const std::string text =
                "Dec 12, 2026 09:30:09\tCScheduleThread::Run - line " + std::to_string(line);
            bytes += text + "\r\n";
            shown += text + "\n";
        }
        WriteLog(c.name, bytes);
        logs.push_back(shown);
    }
    Open();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        QTreeWidgetItem* item = nullptr;
        for (int file = 0; file < Item(0)->childCount(); ++file) {
            if (Item(0, file)->text(0).toStdString() == c.name) {
                item = Item(0, file);
            }
        }
        ASSERT_NE(item, nullptr);
        mFrame->Tree()->setCurrentItem(item);
        EXPECT_TRUE(mFrame->Reading());
        EXPECT_EQ(Shown(), "");
        EXPECT_EQ(FileCommands(), kOff);
        WaitUntilShown();
        EXPECT_EQ(Status(), mLogs + "/" + c.name);
        EXPECT_EQ(FileCommands(), kOn);
        const std::string shown = Shown();
        if (c.whole) {
            EXPECT_TRUE(shown == logs[i]);
            continue;
        }
        const std::string note = "[Earlier lines are left out: the log holds ";
        ASSERT_EQ(shown.rfind(note, 0), 0u) << shown.substr(0, 100);
        const std::string tail = shown.substr(shown.find('\n') + 1);
        EXPECT_LE(tail.size(), LogFileText::kMaxShownBytes);
        EXPECT_GT(tail.size(), LogFileText::kMaxShownBytes * 9 / 10);
        EXPECT_EQ(tail.rfind("Dec 12, 2026 09:30:09\t", 0), 0u);  // from a line's start
        EXPECT_TRUE(logs[i].size() >= tail.size() &&
                    logs[i].compare(logs[i].size() - tail.size(), tail.size(), tail) == 0);
    }
}

TEST_F(LogViewerTest, ClearEmptiesTheLogOnlyOnYesAndTheWriterGoesOnAtTheStart) {
    const std::string log = mLogs + "/ZEMENGINE_Event.log";
    QProcess writer;
    writer.start(ZEM_LOG_WRITER, {QString::fromStdString(log), "0", "5000"});
    ASSERT_TRUE(writer.waitForReadyRead(5000));
    ASSERT_TRUE(WaitFor([&] { return CountOccurrences(ReadAll(log), "\r\n") >= 20; }));
    Open();
    Select(Item(0, 0));
    const std::string shown = Shown();
    ASSERT_NE(shown.find("\tline 1\n"), std::string::npos);

    mPrompts->answer = false;
    QTest::keyClick(mFrame->Tree(), Qt::Key_D, Qt::ControlModifier);
    ASSERT_EQ(mPrompts->questions.size(), 1u);
    EXPECT_EQ(mPrompts->questions[0],
              "Are you sure you want to clear this log?  This action is permanent and cannot be undone.");
    EXPECT_EQ(Shown(), shown);  // not read again
    EXPECT_NE(ReadAll(log).find("\tline 1\r\n"), std::string::npos);

    mPrompts->answer = true;
    const size_t before = CountOccurrences(ReadAll(log), "\r\n");
    mFrame->Action(CLogViewerFrame::IdClearLog)->trigger();
    WaitUntilShown();
    EXPECT_TRUE(mPrompts->messages.empty());
    EXPECT_EQ(Shown().find("\tline 1\n"), std::string::npos);
    EXPECT_LT(Shown().size(), shown.size());

    // The writer's next lines start at offset 0: no hole of zero bytes before them, nothing of the old lines.
    ASSERT_TRUE(WaitFor([&] { return CountOccurrences(ReadAll(log), "\r\n") >= 10; }));
    writer.kill();
    writer.waitForFinished(5000);
    const std::string after = ReadAll(log);
    EXPECT_EQ(after.find('\0'), std::string::npos);
    EXPECT_EQ(after.find("\tline 1\r\n"), std::string::npos);
    // The file begins with a whole line: its time stamp and a line written after the clear.
    std::smatch line;
    const std::string firstLine = after.substr(0, after.find("\r\n"));
    ASSERT_TRUE(std::regex_match(
        firstLine, line, std::regex("[A-Z][a-z]{2} \\d\\d, \\d{4} \\d\\d:\\d\\d:\\d\\d\tline (\\d+)")))
        << firstLine;
    EXPECT_GT(std::stoul(line[1].str()), before);
}

// Clear reaches the file through its folders without following a link, refuses a folder that another user
// owns and a log with a second name, and names what stands in the way: a Logs folder swapped after the list
// was built never leads it to a file elsewhere. A special folder reached through a link is listed by its
// resolved path, so its logs can still be cleared.
TEST_F(LogViewerTest, ClearNeverFollowsALinkEntersAnotherUsersFolderOrEmptiesASecondName) {
    struct Case {
        const char* name;
        std::string swapped;  // the folder replaced by a link to a copy of its tree elsewhere; empty: none
        bool otherOwner;      // the Logs folder belongs to another user
        bool linkedRoot;      // the common application data folder is a link to the real one
        std::string reason;   // the message begins with it; empty: the log is emptied
        bool secondName = false;  // the log is given a second name after the list was built
    };
    const std::string log = mLogs + "/ZEMENGINE_Event.log";
    const std::vector<Case> cases = {
        {"the Logs folder is a link", mLogs, false, false, "Not a directory\n'" + mLogs + "' is a link: "},
        {"a folder above it is a link", mFolder / "common/Korvane Inc", false, false,
         "Not a directory\n'" + mFolder / "common/Korvane Inc" + "' is a link: "},
        {"the Logs folder is another user's", "", true, false,
         "Operation not permitted\nThe folder '" + mLogs + "' belongs to " + getpwuid(65534)->pw_name + ": "},
        {"the special folder is a link made before the list", "", false, true, ""},
        {"the log has a second name", "", false, false,
         "Too many links\n'" + log + "' is a second name of another file: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.otherOwner && geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        fs::remove_all(mFolder / "common");
        fs::remove_all(mFolder / "elsewhere");
        fs::remove(mFolder / "linked");
        fs::remove(mFolder / "second");
        fs::create_directories(mLogs);
        WriteLog("ZEMENGINE_Event.log", "kept\r\n");
        std::optional<SWFolders::ScopedOverride> linkedRoot;
        if (c.linkedRoot) {
            fs::create_directory_symlink(mFolder / "common", mFolder / "linked");
            SWFolders::Roots roots = *SWFolders::CurrentOverride();
            roots.commonAppData = mFolder / "linked";
            linkedRoot.emplace(roots);
        }
        Open();
        Select(Item(0, 0));
        std::string target = log;
        if (!c.swapped.empty()) {
            const std::string elsewhere = mFolder / "elsewhere";
            fs::create_directories(elsewhere);
            fs::rename(c.swapped, elsewhere + "/tree");
            fs::create_directory_symlink(elsewhere + "/tree", c.swapped);
            target = (elsewhere + "/tree") + mLogs.substr(c.swapped.size()) + "/ZEMENGINE_Event.log";
        }
        if (c.otherOwner) {
            ASSERT_EQ(chown(mLogs.c_str(), 65534, 65534), 0);
        }
        if (c.secondName) {
            fs::create_hard_link(log, mFolder / "second");
        }
        mPrompts->messages.clear();
        mPrompts->answer = true;
        mFrame->Action(CLogViewerFrame::IdClearLog)->trigger();
        WaitUntilShown();
        if (c.reason.empty()) {
            EXPECT_TRUE(mPrompts->messages.empty());
            EXPECT_EQ(ReadAll(target), "");
            continue;
        }
        ASSERT_EQ(mPrompts->messages.size(), 1u);
        EXPECT_EQ(mPrompts->messages[0].rfind("Failed to clear log file:\n" + c.reason, 0), 0u)
            << mPrompts->messages[0];
        EXPECT_EQ(ReadAll(target), "kept\r\n");
    }
}

}  // namespace
