#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "common/CZEMProxySettings.h"

class CZEMConfig;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// "Proxy Settings": the one place where the proxy settings of every program are written. For "Logged in
// user" OK stores the typed account, whose proxy settings the services read, and keeps both services running
// as their own account.
class CProxyDlg : public QDialog {
    Q_OBJECT

  public:
    // Shown in place of a stored password, which is never shown.
    static constexpr const char* kPasswordPlaceholder = "IESMFJLNZZTCKMR";
    // Bounds of the connection test.
    static constexpr uint32_t kTestConnectMs = 10000;
    static constexpr uint32_t kTestReceiveMs = 15000;

    // settings: as loaded; workstationUser: the account at the desktop, "DOMAIN\user" or "user".
    CProxyDlg(CZEMConfig& app, const CZEMProxySettings& settings, std::string workstationUser,
              QWidget* parent = nullptr);

    // The whole edit: loads the settings, runs the dialog. True.
    static bool EditProxySettings(CZEMConfig& app, QWidget* parent);
    // The user at the desktop: the one who started the administrator through pkexec or sudo, else this
    // process's.
    static std::string WorkstationUser();

    // The field checks of OK and Test; the first refusal is shown.
    bool mblnValidate();
    // The fields into a settings object; a password field holding the placeholder keeps the loaded one.
    void mReadSettings(CZEMProxySettings& settings) const;
    // The logon step of OK for "Logged in user", the entry to CProxyServiceAccounts: the typed account must
    // be one of this machine; after the warning (when the account or the type changes, or a service still
    // runs as a user) both services run as their own account, which reads that account's proxy settings.
    bool mblnSetServiceLogon();
    int32_t SelectedType() const;
    const CZEMProxySettings& Settings() const { return mSettings; }

  public slots:
    void accept() override;

  private:
    void OnTypeChanged();
    void OnTest();
    void OnDetect();
    void OnAuthenticateClicked();
    void OnLoginChanged(const QString& text);
    void mShowProxyType();
    void mSelectType(int32_t type);
    void mSetLogin(const std::string& login, bool placeholder);
    void mEnableCredentials();

    CZEMConfig& mApp;
    CZEMProxySettings mSettings;
    std::string mstrWorkstationUser;
    QComboBox* mpType = nullptr;
    QLabel* mpAddressLabel = nullptr;
    QLineEdit* mpAddress = nullptr;
    QLabel* mpPortLabel = nullptr;
    QLineEdit* mpPort = nullptr;
    QCheckBox* mpAuthenticate = nullptr;
    QLabel* mpLoginLabel = nullptr;
    QLineEdit* mpLogin = nullptr;
    QLabel* mpPasswordLabel = nullptr;
    QLineEdit* mpPassword = nullptr;
};
