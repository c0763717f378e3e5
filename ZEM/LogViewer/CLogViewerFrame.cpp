/*
 * Main window of the log viewer: a tree of log files, grouped by owner, beside a read-only text
 * view. mRefreshLogList rebuilds the tree from mLogList; a selection change calls
 * mShowSelectedLog, which reads the file on a background task, and the callback passes the result
 * to mShowReadLog. Every refresh or selection raises mReadGeneration, so a read that finishes
 * after a newer request is dropped. Clearing asks through the prompts object, clears the file and
 * reads it again.
 */
#include "ZEM/LogViewer/CLogViewerFrame.h"

#include <QAction>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <cerrno>
#include <system_error>

#include "ZEM/Desktop/CZEMPrompts.h"
#include "ZEM/LogViewer/CAboutDlg.h"
#include "ZEM/LogViewer/LogViewerIcons.h"

namespace {

// The tree pane's starting width in pixels.
constexpr int kTreeWidth = 240;
constexpr const char* kClearQuestion =
    "Are you sure you want to clear this log?  This action is permanent and cannot be undone.";

struct CommandTexts {
    const char* statusTip;
    const char* toolTip;
};

// Menu help for the status bar, and the tooltip.
const std::map<int, CommandTexts> kCommandTexts = {
    {CLogViewerFrame::IdRefresh, {"Refreshes the current file", "Refresh the current log file"}},
    {CLogViewerFrame::IdRefreshList, {"Refreshes the log file list", "Refresh List of Log Files"}},
    {CLogViewerFrame::IdClearLog, {"Clears the current log file", "Clear the current log"}},
    {CLogViewerFrame::IdCopy, {"Copies the currently selected text to the clipboard.", "Copy"}},
    {CLogViewerFrame::IdSelectAll, {"Selects the entire log file", "Select All"}},
    {CLogViewerFrame::IdExit, {"Quits the Log Viewer", "Exit"}},
    {CLogViewerFrame::IdAbout, {"Shows the version of the Log Viewer", "About"}},
};

// Group values with no name of their own show as "Other".
QString GroupText(int32_t group) {
    switch (group) {
        case LogFileList::Service:
            return "ZEM Service";
        case LogFileList::Updater:
            return "ZEM Updater Service";
        case LogFileList::UpdateHelper:
            return "ZEM Update Helper";
        default:
            return "Other";
    }
}

// A zero error gives an empty text, which callers take as "no system reason to show".
std::string SystemText(int err) {
    return err != 0 ? std::system_category().message(err) : std::string();
}

// The writers end their lines with CR LF and write UTF-8.
QString LogText(const std::string& bytes) {
    // CR LF becomes a single LF so each line ends once in the text view.
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    text.replace("\r\n", "\n");
    return text;
}

}  // namespace

// When no prompts object is given, a CZEMPrompts built with the product title is used.
CLogViewerFrame::CLogViewerFrame(std::shared_ptr<IZEMPrompts> prompts, QWidget* parent)
    : QMainWindow(parent), mPrompts(std::move(prompts)) {
    if (!mPrompts) {
        mPrompts =
            std::make_shared<CZEMPrompts>(kProductTitle, QMessageBox::Information, QMessageBox::Question);
    }
    setWindowTitle(QString("%1 Log Viewer").arg(kProductTitle));
    setWindowIcon(LogViewerIcons::Program());

    mpStatus = new QLabel;
    statusBar()->addWidget(mpStatus, 1);

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction(mAddAction(IdRefresh, "&Refresh", Qt::Key_F5));
    file->addAction(
        mAddAction(IdRefreshList, "Refresh &List of Log Files", QKeySequence(Qt::CTRL | Qt::Key_F5)));
    file->addSeparator();
    file->addAction(mAddAction(IdClearLog, "&Clear Log", QKeySequence(Qt::CTRL | Qt::Key_D)));
    file->addSeparator();
    file->addAction(mAddAction(IdExit, "E&xit"));
    QMenu* edit = menuBar()->addMenu("&Edit");
    // The text view has these keys of its own; with the focus elsewhere the window's shortcut serves them.
    edit->addAction(mAddAction(IdSelectAll, "Select &All", QKeySequence::SelectAll));
    edit->addAction(mAddAction(IdCopy, "&Copy", QKeySequence::Copy));
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(mAddAction(IdAbout, "About Log Viewer..."));

    // Action(id) looks actions up in mActions, so it works only after mAddAction has created them
    // above.
    Action(IdRefresh)->setIcon(LogViewerIcons::Refresh());
    Action(IdSelectAll)->setIcon(LogViewerIcons::SelectAll());
    Action(IdCopy)->setIcon(LogViewerIcons::Copy());
    Action(IdClearLog)->setIcon(LogViewerIcons::ClearLog());
    QToolBar* toolbar = addToolBar("Toolbar");
    toolbar->setObjectName("toolbar");
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(16, 16));
    toolbar->addAction(Action(IdRefresh));
    toolbar->addSeparator();
    toolbar->addAction(Action(IdSelectAll));
    toolbar->addAction(Action(IdCopy));
    toolbar->addSeparator();
    toolbar->addAction(Action(IdClearLog));

    // Refresh reuses mShowSelectedLog, which reads the selected file again from disk.
    connect(Action(IdRefresh), &QAction::triggered, this, &CLogViewerFrame::mShowSelectedLog);
    connect(Action(IdRefreshList), &QAction::triggered, this, &CLogViewerFrame::mRefreshLogList);
    connect(Action(IdClearLog), &QAction::triggered, this, &CLogViewerFrame::OnClearLog);
    connect(Action(IdExit), &QAction::triggered, this, &QWidget::close);
    connect(Action(IdAbout), &QAction::triggered, this, &CLogViewerFrame::OnAppAbout);

    mpSplitter = new QSplitter(Qt::Horizontal);
    mpSplitter->setChildrenCollapsible(false);
    mpTree = new QTreeWidget;
    mpTree->setObjectName("tree");
    mpTree->setHeaderHidden(true);
    mpTree->setRootIsDecorated(true);
    mpTree->setSelectionMode(QAbstractItemView::SingleSelection);
    mpText = new QPlainTextEdit;
    mpText->setObjectName("text");
    mpText->setReadOnly(true);
    mpText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mpText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    mpSplitter->addWidget(mpTree);
    mpSplitter->addWidget(mpText);
    // The tree keeps its width when the window is resized.
    mpSplitter->setStretchFactor(0, 0);
    mpSplitter->setStretchFactor(1, 1);
    setCentralWidget(mpSplitter);
    resize(900, 600);
    // This runs after resize, so width() is 900: the tree gets 240 pixels and the text 660.
    mpSplitter->setSizes({kTreeWidth, width() - kTreeWidth});
    // The window is centred on the primary screen when there is one; otherwise it keeps its
    // default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    connect(Action(IdSelectAll), &QAction::triggered, mpText, &QPlainTextEdit::selectAll);
    connect(Action(IdCopy), &QAction::triggered, mpText, &QPlainTextEdit::copy);
    connect(mpTree, &QTreeWidget::itemSelectionChanged, this, &CLogViewerFrame::mShowSelectedLog);

    // The first list is built here; selection signals are blocked while building, so no log is
    // shown until the user picks one.
    mRefreshLogList();
}

// Waits for every read task still held, so none is left running after the window is gone.
CLogViewerFrame::~CLogViewerFrame() {
    for (WindowTask& read : mReads) {
        read.Wait();
    }
}

// kCommandTexts.at throws for an id without an entry, so each command added here needs its texts
// in that table. The action is also stored in mActions for later lookup by Action.
QAction* CLogViewerFrame::mAddAction(Command id, const QString& text, const QKeySequence& key) {
    auto* action = new QAction(text, this);
    action->setShortcut(key);
    const CommandTexts& texts = kCommandTexts.at(id);
    action->setStatusTip(texts.statusTip);
    action->setToolTip(texts.toolTip);
    mActions[id] = action;
    return action;
}

QString CLogViewerFrame::StatusText() const {
    return mpStatus->text();
}

void CLogViewerFrame::mSetStatus(const QString& text) {
    mpStatus->setText(text);
}

// These are the commands that need a shown file; Refresh List, Exit and About stay enabled.
void CLogViewerFrame::mEnableFileCommands(bool enabled) {
    for (Command id : {IdRefresh, IdCopy, IdSelectAll, IdClearLog}) {
        Action(id)->setEnabled(enabled);
    }
}

// The tree allows single selection only, so the first selected item is the only one.
QTreeWidgetItem* CLogViewerFrame::mSelectedItem() const {
    const QList<QTreeWidgetItem*> selected = mpTree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// The node goes right after `after`, or last when `after` is null. Its kNoEntry data marks it as
// holding no file.
QTreeWidgetItem* CLogViewerFrame::mInsertGroupNode(QTreeWidgetItem* after, int32_t group) {
    auto* node = new QTreeWidgetItem(QStringList(GroupText(group)));
    node->setIcon(0, LogViewerIcons::Group());
    node->setData(0, Qt::UserRole, kNoEntry);
    mpTree->insertTopLevelItem(after ? mpTree->indexOfTopLevelItem(after) + 1 : mpTree->topLevelItemCount(),
                               node);
    return node;
}

void CLogViewerFrame::mRefreshLogList() {
    // Raising the generation drops any read still in flight, since the tree and its indexes are
    // about to change.
    ++mReadGeneration;
    mblnReading = false;
    mpText->clear();
    mEnableFileCommands(false);
    {
        // The tree is rebuilt whole; its passing selections show nothing.
        const QSignalBlocker blocker(mpTree);
        mpTree->clear();
        mLogList.Refresh();
        QTreeWidgetItem* node = nullptr;
        // Entries of one group must be adjacent: a new group node starts whenever the group
        // differs from the previous entry, so groups in the order Service, Updater, Service would
        // give three nodes.
        for (size_t i = 0; i < mLogList.Count(); ++i) {
            const LogFileEntry& entry = mLogList.At(i);
            if (i == 0 || entry.group != mLogList.At(i - 1).group) {
                if (node) {
                    node->setExpanded(true);
                }
                // The previous group node is expanded before the next is made; the last one is
                // expanded after the loop.
                node = mInsertGroupNode(node, entry.group);
            }
            // The tree shows the name after the last '/', with the full path as tooltip; a path
            // without '/' is shown whole.
            const size_t slash = entry.path.rfind('/');
            auto* item = new QTreeWidgetItem(QStringList(QString::fromStdString(
                slash == std::string::npos ? entry.path : entry.path.substr(slash + 1))));
            item->setIcon(0, LogViewerIcons::File());
            item->setToolTip(0, QString::fromStdString(entry.path));
            // The item stores its index into mLogList, which stays valid until the next refresh
            // rebuilds both.
            item->setData(0, Qt::UserRole, static_cast<int>(i));
            node->addChild(item);
        }
        if (node) {
            node->setExpanded(true);
        } else {
            // The placeholder carries kNoEntry, so selecting it only puts its text in the status
            // bar.
            auto* none = new QTreeWidgetItem(QStringList("No logs found"));
            none->setData(0, Qt::UserRole, kNoEntry);
            mpTree->addTopLevelItem(none);
        }
    }
    mSetStatus("Ready.");
}

void CLogViewerFrame::mShowSelectedLog() {
    // The generation is captured here, so the callback can tell whether a newer selection or
    // refresh came after it.
    const uint64_t generation = ++mReadGeneration;
    mblnReading = false;
    mEnableFileCommands(false);
    mpText->clear();
    QTreeWidgetItem* item = mSelectedItem();
    if (!item) {
        mSetStatus("Ready.");
        return;
    }
    const int position = item->data(0, Qt::UserRole).toInt();
    // Group nodes and the placeholder show their own text as status; the bound check also stops an
    // index past the current list.
    if (position == kNoEntry || static_cast<size_t>(position) >= mLogList.Count()) {
        mSetStatus(item->text(0));
        return;
    }
    const std::string path = mLogList.At(static_cast<size_t>(position)).path;
    mblnReading = true;
    mSetStatus("Reading...");
    // Finished tasks are removed, so the list does not grow with every selection.
    std::erase_if(mReads, [](const WindowTask& read) { return !read.IsRunning(); });
    mReads.push_back(RunThenCallback(
        "zem-logview-rd", [path] { return ReadLogFileText(path); }, this,
        [this, generation, path](const LogFileText& shown) {
            // For example, selecting A gives generation 5 and then selecting B gives 6; A's result
            // arrives with 5, which no longer matches, and is dropped.
            if (generation == mReadGeneration) {
                mblnReading = false;
                mShowReadLog(path, shown);
            }
        }));
}

void CLogViewerFrame::mShowReadLog(const std::string& path, const LogFileText& shown) {
    // A failed open shows the error text only when there is a system reason; the status reads
    // "Error opening file." either way.
    if (!shown.opened) {
        const std::string reason = SystemText(shown.error);
        if (!reason.empty()) {
            // Which file, and why: an ordinary user may meet a log that is not for every reader.
            std::string text = "Error opening file:\n" + reason + "\n" + path;
            if (!shown.why.empty()) {
                text += "\n" + shown.why;
            }
            mpText->setPlainText(QString::fromStdString(text));
        }
        mSetStatus("Error opening file.");
    } else {
        mSetStatus(QString::fromStdString(path));
        mpText->setPlainText(LogText(shown.text));
    }
    // The file commands are enabled after an error as well, so Refresh can retry the read.
    mEnableFileCommands(true);
}

void CLogViewerFrame::OnClearLog() {
    // Declining leaves the log untouched.
    if (!mPrompts->AskYesNo(this, kClearQuestion)) {
        return;
    }
    mClearSelectedLog();
    // The log is read again so the view shows the file as it is after clearing.
    mShowSelectedLog();
}

void CLogViewerFrame::mClearSelectedLog() {
    QTreeWidgetItem* item = mSelectedItem();
    // With nothing selected, or a group or placeholder selected, nothing is cleared.
    const int position = item ? item->data(0, Qt::UserRole).toInt() : kNoEntry;
    if (position == kNoEntry || static_cast<size_t>(position) >= mLogList.Count()) {
        return;
    }
    const CLogFileClear clear = ClearLogFile(mLogList.At(static_cast<size_t>(position)).path);
    const std::string reason = SystemText(clear.error);
    // A failure is reported only when it has a system reason; a failed clear with error 0 is
    // silent.
    if (!clear.cleared && !reason.empty()) {
        mPrompts->ShowMessage(
            this, "Failed to clear log file:\n" + reason + (clear.why.empty() ? "" : "\n" + clear.why));
    }
}

void CLogViewerFrame::OnAppAbout() {
    // A modal box showing the frame's own title, "<product> Log Viewer".
    zemlogview::CAboutDlg about(windowTitle(), this);
    about.exec();
}
