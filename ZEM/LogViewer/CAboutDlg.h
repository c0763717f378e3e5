#pragma once

#include <QDialog>

class QLabel;

namespace zemlogview {

// The log viewer's About box: the frame's title and the version.
class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    enum Id : int { IdOK = 1, IdTitle = 1001 };

    CAboutDlg(const QString& title, QWidget* parent = nullptr);

    QLabel* Title() const { return mpTitle; }
    // Escape ends the box as OK does.
    void reject() override { accept(); }

  private:
    QLabel* mpTitle = nullptr;
};

}  // namespace zemlogview
