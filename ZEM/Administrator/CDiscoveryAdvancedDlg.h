#pragma once

#include <QDialog>

class CSiteTimeoutsTab;
class CZEMConfig;
class ZEMSiteConfig;

// "Advanced Discovery Settings": the time-outs and communities of a record another dialog holds. OK stores
// them in that record (nothing is saved here); Cancel leaves it untouched.
class CDiscoveryAdvancedDlg : public QDialog {
    Q_OBJECT

  public:
    CDiscoveryAdvancedDlg(CZEMConfig& app, ZEMSiteConfig& config, bool showSNMPv1, QWidget* parent = nullptr);

    // Runs the dialog over the parent; true when it ended through a successful OK.
    static bool EditSettings(CZEMConfig& app, ZEMSiteConfig& config, bool showSNMPv1, QWidget* parent);
    bool Result() const { return mblnResult; }
    CSiteTimeoutsTab* Tab() const { return mpTab; }

  public slots:
    void accept() override;

  private:
    CZEMConfig& mApp;
    CSiteTimeoutsTab* mpTab = nullptr;
    bool mblnResult = false;
};
