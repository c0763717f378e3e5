#pragma once

#include <string>

class QWidget;

// The one seam through which a window program talks to its user outside its own windows: message boxes,
// the busy state and web pages. The program uses CZEMPrompts; tests answer through a subclass.
class IZEMPrompts {
  public:
    virtual ~IZEMPrompts() = default;

    // A finished text, never a format. Owner none: the box stands on its own.
    virtual void ShowMessage(QWidget* owner, const std::string& text) = 0;
    // True only when the user chose Yes.
    virtual bool AskYesNo(QWidget* owner, const std::string& text) = 0;
    // Wait cursor and the window disabled while busy; the arrow and the window enabled again after.
    virtual void SetBusy(QWidget* window, bool busy) = 0;
    // Hands a web address, a help page or a file to the desktop user's browser or viewer; when no desktop
    // user is known to a root process, shows the address or path instead. Failures are not reported.
    virtual void OpenUrl(const std::string& url) = 0;
};
