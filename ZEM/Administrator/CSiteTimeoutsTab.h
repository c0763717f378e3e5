#pragma once

#include <QWidget>

class CZEMConfig;
class QCheckBox;
class QLabel;
class QLineEdit;
class ZEMSiteConfig;

// The time-outs, retries, communities and SNMPv1-only switch of a site record, inside the Advanced
// Discovery Settings dialog.
class CSiteTimeoutsTab : public QWidget {
    Q_OBJECT

  public:
    explicit CSiteTimeoutsTab(CZEMConfig& app, QWidget* parent = nullptr);

    // Binds the record, shows the SNMPv1 switch when asked and fills the fields.
    void SetSiteConfig(ZEMSiteConfig* config, bool showSNMPv1);
    // Checks every field; only when all pass are they stored. The first refusal is shown.
    bool mblnApplyChanges();

  private:
    CZEMConfig& mApp;
    ZEMSiteConfig* mpConfig = nullptr;
    QLineEdit* mpPingTimeout = nullptr;
    QLineEdit* mpPingRetries = nullptr;
    QLineEdit* mpSNMPDiscovery = nullptr;
    QLineEdit* mpSNMPRequest = nullptr;
    QLineEdit* mpSNMPRetries = nullptr;
    QLineEdit* mpCommunities = nullptr;
    QLabel* mpSNMPVersionLabel = nullptr;
    QCheckBox* mpSNMPv1Only = nullptr;
};
