#pragma once

#include <QMainWindow>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZEM/Desktop/IZEMPrompts.h"
#include "ZEM/Desktop/RunThenCallback.h"
#include "ZEM/LogViewer/LogFileList.h"
#include "ZEM/LogViewer/LogFileText.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

// The log viewer's window: the log files by program in a tree on the left, the selected file as plain text
// in a fixed-pitch font on the right. It reads and may empty the files; it never writes a line to them.
class CLogViewerFrame : public QMainWindow {
    Q_OBJECT

  public:
    // The commands, by the numbers the menus and the status texts know them by.
    enum Command : int {
        IdExit = 40002,
        IdAbout = 40004,
        IdRefresh = 40005,
        IdRefreshList = 40007,
        IdClearLog = 40016,
        IdCopy = 57634,
        IdSelectAll = 57642,
    };
    static constexpr const char* kProductTitle = "Korvane DX ZEM";
    // Item data of a group node and of "No logs found".
    static constexpr int kNoEntry = -1;

    // Without prompts: message boxes captioned with the product title.
    explicit CLogViewerFrame(std::shared_ptr<IZEMPrompts> prompts = nullptr, QWidget* parent = nullptr);
    ~CLogViewerFrame() override;

    QTreeWidget* Tree() const { return mpTree; }
    QPlainTextEdit* TextView() const { return mpText; }
    QString StatusText() const;
    QAction* Action(Command id) const { return mActions.at(id); }
    const LogFileList& LogList() const { return mLogList; }
    bool Reading() const { return mblnReading; }

  private:
    // Rebuilds the log list and the tree; the view is emptied and the file commands are off.
    void mRefreshLogList();
    // Shows the selected file again (its last part when it is large), or the text of a selected group node.
    // The file is read on another thread; Reading() holds until its text is in the view.
    void mShowSelectedLog();
    // Asks, empties the selected file and shows it again.
    void OnClearLog();
    void OnAppAbout();
    QAction* mAddAction(Command id, const QString& text, const QKeySequence& key = QKeySequence());
    QTreeWidgetItem* mInsertGroupNode(QTreeWidgetItem* after, int32_t group);
    QTreeWidgetItem* mSelectedItem() const;
    void mClearSelectedLog();
    void mEnableFileCommands(bool enabled);
    void mSetStatus(const QString& text);
    void mShowReadLog(const std::string& path, const LogFileText& shown);

    std::shared_ptr<IZEMPrompts> mPrompts;
    LogFileList mLogList;
    std::map<Command, QAction*> mActions;
    QSplitter* mpSplitter = nullptr;
    QTreeWidget* mpTree = nullptr;
    QPlainTextEdit* mpText = nullptr;
    QLabel* mpStatus = nullptr;
    // Counts the reads started; a read that finishes after a newer one started, or after the list was
    // rebuilt, is dropped.
    uint64_t mReadGeneration = 0;
    bool mblnReading = false;
    std::vector<WindowTask> mReads;  // waited for when the window goes: a read may use the log
};
