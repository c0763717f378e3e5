#include "ZEM/Desktop/CZEMPrompts.h"

#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <QWidget>

#include "ZEM/Desktop/ZEMDesktopUser.h"

namespace {

QMessageBox::StandardButton Box(QWidget* owner, const std::string& caption, QMessageBox::Icon icon,
                                const std::string& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons, owner);
    // Plain text: a message may carry a path or a server's words, never markup.
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void CZEMPrompts::ShowMessage(QWidget* owner, const std::string& text) {
    Box(owner, mstrCaption, mMessageIcon, text, QMessageBox::Ok);
}

bool CZEMPrompts::AskYesNo(QWidget* owner, const std::string& text) {
    return Box(owner, mstrCaption, mQuestionIcon, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void CZEMPrompts::SetBusy(QWidget* window, bool busy) {
    if (busy && !mblnCursorSet) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        mblnCursorSet = true;
    } else if (!busy && mblnCursorSet) {
        QApplication::restoreOverrideCursor();
        mblnCursorSet = false;
    }
    if (window) {
        window->setEnabled(!busy);
    }
}

void CZEMPrompts::OpenUrl(const std::string& url) {
    // Started through pkexec or sudo: the page opens in the browser of the user at the desktop.
    if (auto user = ZEMDesktopUser::FromSession(); user && user->Open(url)) {
        return;
    }
    // Root with no desktop user known (su, a root login): no browser or viewer is started as root.
    if (geteuid() == 0) {
        const QUrl address(QString::fromStdString(url));
        const QString shown = address.isLocalFile() ? address.toLocalFile() : address.toString();
        ShowMessage(nullptr,
                    "The ZEM Administrator runs as root and starts no browser or viewer as root. "
                    "Open this yourself:\n" +
                        shown.toStdString());
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}
