#include "ZEM/LogViewer/CLogViewerFrame.h"

#include <gtest/gtest.h>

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
#include <regex>
#include <string>
#include <vector>

#include "ZEM/Administrator/CZEMPrompts.h"
#include "platform/SWFolders.h"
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
        fs::create_directories(mLogs);
        fs::create_directories(mFolder / "home");
        SWFolders::Roots roots;
        roots.commonAppData = mFolder / "common";
        roots.personal = mFolder / "home";
        roots.localAppData = mFolder / "home/.local/share";
        roots.roamingAppData = mFolder / "home/.config";
        roots.temp = mFolder / "tmp";
        roots.settingsFile = mFolder / "settings";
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
    void Select(QTreeWidgetItem* item) { mFrame->Tree()->setCurrentItem(item); }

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
    EXPECT_EQ(Shown(), "Error opening file:\nNo such file or directory");
    EXPECT_EQ(Status(), "Error opening file.");
    EXPECT_EQ(FileCommands(), kOn);  // Refresh can try again

    // Clearing it fails with the reason, and the view shows the same again.
    mPrompts->answer = true;
    mFrame->Action(CLogViewerFrame::IdClearLog)->trigger();
    ASSERT_EQ(mPrompts->messages.size(), 1u);
    EXPECT_EQ(mPrompts->messages[0], "Failed to clear log file:\nNo such file or directory");
    EXPECT_EQ(Shown(), "Error opening file:\nNo such file or directory");
    EXPECT_FALSE(fs::exists(mLogs + "/ZEMENGINE_Error.log"));
}

TEST_F(LogViewerTest, AMegabyteLogIsShownWhole) {
    std::string bytes;
    for (int line = 1; bytes.size() < 1024 * 1024; ++line) {
        bytes += "Dec 12, 2026 09:30:09\tCScheduleThread::Run - line " + std::to_string(line) + "\r\n";
    }
    WriteLog("ZEMENGINE_Event.log", bytes);
    Open();
    Select(Item(0, 0));
    std::string expected = bytes;
    for (size_t at = 0; (at = expected.find("\r\n", at)) != std::string::npos;) {
        expected.erase(at, 1);
    }
    const std::string shown = Shown();
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected);
}

TEST_F(LogViewerTest, ClearEmptiesTheLogOnlyOnYesAndTheWriterGoesOnAtTheStart) {
    const std::string log = mLogs + "/ZEMENGINE_Event.log";
    QProcess writer;
    writer.start(ZEM_LOG_WRITER, {QString::fromStdString(log)});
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

}  // namespace
