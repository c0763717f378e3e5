#pragma once

#include <QDialog>

class CZEMConfig;
class QLabel;

namespace zemadmin {

// The About box: the product version and the version of the script database.
class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    CAboutDlg(const CZEMConfig& app, QWidget* parent = nullptr);

    QLabel* ProductVersion() const { return mpProductVersion; }
    QLabel* DATVersion() const { return mpDATVersion; }

  private:
    QLabel* mpProductVersion = nullptr;
    QLabel* mpDATVersion = nullptr;
};

}  // namespace zemadmin
