#pragma once

#include <QMessageBox>

#include <string>
#include <utility>

#include "ZEM/Desktop/IZEMPrompts.h"

// Message boxes captioned "ZEM Administrator" with the exclamation icon, the wait cursor, and the desktop's
// browser. Another program gives its own caption and icons.
class CZEMPrompts : public IZEMPrompts {
  public:
    static constexpr const char* kCaption = "ZEM Administrator";

    CZEMPrompts() = default;
    CZEMPrompts(std::string caption, QMessageBox::Icon messageIcon, QMessageBox::Icon questionIcon)
        : mstrCaption(std::move(caption)), mMessageIcon(messageIcon), mQuestionIcon(questionIcon) {}

    void ShowMessage(QWidget* owner, const std::string& text) override;
    bool AskYesNo(QWidget* owner, const std::string& text) override;
    void SetBusy(QWidget* window, bool busy) override;
    void OpenUrl(const std::string& url) override;

  private:
    std::string mstrCaption = kCaption;
    QMessageBox::Icon mMessageIcon = QMessageBox::Warning;
    QMessageBox::Icon mQuestionIcon = QMessageBox::Warning;
    bool mblnCursorSet = false;
};
