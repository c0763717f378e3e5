#pragma once

#include "ZEM/Administrator/IZEMPrompts.h"

// Message boxes captioned "ZEM Administrator" with the exclamation icon, the wait cursor, and the desktop's
// browser.
class CZEMPrompts : public IZEMPrompts {
  public:
    static constexpr const char* kCaption = "ZEM Administrator";

    void ShowMessage(QWidget* owner, const std::string& text) override;
    bool AskYesNo(QWidget* owner, const std::string& text) override;
    void SetBusy(QWidget* window, bool busy) override;
    void OpenUrl(const std::string& url) override;

  private:
    bool mblnCursorSet = false;
};
