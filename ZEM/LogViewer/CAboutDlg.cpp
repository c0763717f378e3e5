#include "ZEM/LogViewer/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "ZEM/LogViewer/LogViewerIcons.h"

namespace zemlogview {

CAboutDlg::CAboutDlg(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Log Viewer");
    setWindowIcon(LogViewerIcons::Program());

    auto* icon = new QLabel;
    icon->setPixmap(LogViewerIcons::Program().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    mpTitle = new QLabel(title);
    mpTitle->setObjectName("title");
    mpTitle->setTextFormat(Qt::PlainText);
    QFont bold = mpTitle->font();
    bold.setBold(true);
    mpTitle->setFont(bold);
    auto* version = new QLabel(
        "Version 1.0.1\nShows and clears the logs of the ZEM programs.\n"
        "Copyright Korvane Inc");
    version->setTextFormat(Qt::PlainText);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName("ok");
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setHorizontalSpacing(16);
    layout->setVerticalSpacing(8);
    layout->addWidget(icon, 0, 0, 2, 1);
    layout->addWidget(mpTitle, 0, 1);
    layout->addWidget(version, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace zemlogview
