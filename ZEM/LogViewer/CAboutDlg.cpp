/*
 * Builds the log viewer's About box: a fixed window title and the program icon, then a label with
 * the caller's title above the version text, laid out by the shared About box helper with a
 * 32-pixel icon and 8-pixel line spacing.
 */
#include "ZEM/LogViewer/CAboutDlg.h"

#include <QLabel>

#include "ZEM/Desktop/AboutBox.h"
#include "ZEM/LogViewer/LogViewerIcons.h"

namespace zemlogview {

CAboutDlg::CAboutDlg(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Log Viewer");
    setWindowIcon(LogViewerIcons::Program());

    mpTitle = new QLabel(title);
    mpTitle->setObjectName("title");
    // Plain text, so markup characters in the title show as typed.
    mpTitle->setTextFormat(Qt::PlainText);
    auto* version = new QLabel(
        "Version 1.0.1\nShows and clears the logs of the ZEM programs.\n"
        "Copyright Korvane Inc");
    version->setTextFormat(Qt::PlainText);

    LayOutAboutBox(*this, LogViewerIcons::Program(), {mpTitle, version}, {.iconSize = 32, .lineSpacing = 8});
}

}  // namespace zemlogview
