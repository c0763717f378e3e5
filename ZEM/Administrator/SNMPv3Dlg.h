#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class CZEMConfig;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class ZEMSNMPv3Config;

// "SNMPv3 Configuration": the machine's own SNMPv3 settings in the settings store and the switch that makes
// zemengine use them instead of the server's. Test probes one device with the settings as typed.
class SNMPv3Dlg : public QDialog {
    Q_OBJECT

  public:
    static constexpr int32_t kTestPort = 161;

    // Loads the stored settings (pass phrases included) before anything can be saved.
    explicit SNMPv3Dlg(CZEMConfig& app, QWidget* parent = nullptr);

    // The user name check, then the fields as typed into the settings.
    bool mblnReadSettings(ZEMSNMPv3Config& settings);
    void mApplyEnablingRules();

  public slots:
    void accept() override;

  private:
    void OnTest();
    CZEMConfig& mApp;
    bool mblnLocalConfigOnly = false;
    QCheckBox* mpOverride = nullptr;
    QComboBox* mpScanOption = nullptr;
    QLineEdit* mpUserName = nullptr;
    QLineEdit* mpContexts = nullptr;
    QComboBox* mpSecurityLevel = nullptr;
    QComboBox* mpAuthProtocol = nullptr;
    QLineEdit* mpAuthKey = nullptr;
    QComboBox* mpPrivacyProtocol = nullptr;
    QLineEdit* mpPrivacyKey = nullptr;
    QLineEdit* mpTestAddress = nullptr;
    QPushButton* mpTest = nullptr;
};
