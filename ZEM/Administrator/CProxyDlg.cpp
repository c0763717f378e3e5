/*
 * Edits the proxy settings in a dialog whose fields are refilled from mSettings, the loaded copy,
 * each time the proxy type changes, so typed values do not carry over from one type to another.
 * The type combo stores each type's number as item data, and every lookup goes through that data
 * rather than the row. OK validates the fields, runs the account step of CProxyServiceAccounts for
 * "Logged in user", copies the fields into mSettings and saves. Test copies the fields into a
 * temporary settings object and runs a connection test with it. Detect replaces mSettings with
 * detected values and refills the fields. mSettings also supplies the stored password whenever the
 * password field still holds kPasswordPlaceholder.
 */
#include "ZEM/Administrator/CProxyDlg.h"

#include <pwd.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "ZEM/Administrator/CProxyServiceAccounts.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/ZEMAdminControls.h"
#include "ZEM/Administrator/ZEMAdminIcon.h"
#include "ZEM/Administrator/ZEMAdminWait.h"
#include "ZEM/Desktop/ZEMDesktopUser.h"
#include "common/CZEMWebServiceCall.h"

namespace {

// The numbers are the stored type values; kLoggedInUser takes its value from CProxyServiceAccounts
// so that the dialog and that class agree on it.
enum ProxyType : int32_t {
    kNoProxy = 0,
    kAutoDetect = 1,
    kCustom = 2,
    kLoggedInUser = CProxyServiceAccounts::kLoggedInUserType,
    kAutoConfigScript = 4
};

constexpr int kTextLimit = 255;

const char kLogonQuestion[] =
    "You have selected the \"Logged in user\" proxy type. "
    "This causes the ZEM to use the user's proxy settings "
    "from the user's ~/.config/environment.d/*.conf files, "
    "else from the machine's /etc/environment.\n"
    "The ZEM and Updater services keep running as their own account and only read these settings.\n"
    "This proxy type is offered as a convenience, "
    "but we recommend that you use the \"Custom\" proxy option instead if at all possible. Continue?";

// Every field read in this file goes through here, so leading and trailing spaces never reach
// validation or the store.
std::string Trimmed(const QLineEdit* field) {
    return field->text().trimmed().toStdString();
}

// A text the program sets is shown whole; the limit only bounds typing.
void SetLimitedText(QLineEdit* field, const std::string& text) {
    const QString shown = QString::fromStdString(text);
    // For example, a stored 300-character login raises the limit to 300 so that setText does not
    // cut it, while a short login leaves the limit at 255.
    field->setMaxLength(std::max(kTextLimit, static_cast<int>(shown.size())));
    field->setText(shown);
}

}  // namespace

CProxyDlg::CProxyDlg(CZEMConfig& app, const CZEMProxySettings& settings, std::string workstationUser,
                     QWidget* parent)
    : QDialog(parent), mApp(app), mSettings(settings), mstrWorkstationUser(std::move(workstationUser)) {
    setWindowIcon(ZEMAdminIcon());
    setWindowTitle("Proxy Settings");

    mpType = Named(new QComboBox, "proxyType");
    // The rows are listed in display order, which differs from the numeric order, and each row
    // carries its type number as data.
    for (auto [text, type] :
         {std::pair{"No proxy", kNoProxy}, std::pair{"Custom", kCustom},
          std::pair{"Auto detect", kAutoDetect}, std::pair{"Auto config script", kAutoConfigScript},
          std::pair{"Logged in user", kLoggedInUser}}) {
        mpType->addItem(text, static_cast<int>(type));
    }
    mpAddressLabel = Named(new QLabel("Address:"), "addressLabel");
    mpAddress = Named(new QLineEdit, "address");
    mpPortLabel = Named(new QLabel("Port:"), "portLabel");
    mpPort = Named(new QLineEdit, "port");
    // Only digits can be typed and the field may stay empty; the 1 to 65535 range is checked in
    // mblnValidate.
    mpPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), mpPort));
    mpPort->setMaximumWidth(80);
    mpAuthenticate = Named(new QCheckBox("Proxy requires authentication"), "authenticate");
    mpLoginLabel = Named(new QLabel("Login:"), "loginLabel");
    mpLogin = Named(new QLineEdit, "login");
    mpLogin->setMaxLength(kTextLimit);
    mpPasswordLabel = Named(new QLabel("Password:"), "passwordLabel");
    mpPassword = Named(new QLineEdit, "password");
    mpPassword->setMaxLength(kTextLimit);
    mpPassword->setEchoMode(QLineEdit::Password);
    auto* detect = Named(new QPushButton("Detect"), "detect");
    auto* test = Named(new QPushButton("Test"), "test");
    for (QPushButton* button : {detect, test}) {
        // Without this, a focused Detect or Test button would become the default button and take
        // the Enter key away from OK.
        button->setAutoDefault(false);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    Named(buttons->button(QDialogButtonBox::Ok), "ok")->setText("OK");
    Named(buttons->button(QDialogButtonBox::Cancel), "cancel")->setText("Cancel");

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Proxy type:"), 0, 0);
    layout->addWidget(mpType, 0, 1);
    layout->addWidget(mpAddressLabel, 1, 0);
    // Without the port (a script's URL) the address reaches to where the port ends.
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(mpAddress, 1);
    addressRow->addWidget(mpPortLabel);
    addressRow->addWidget(mpPort);
    layout->addLayout(addressRow, 1, 1);
    layout->addWidget(mpAuthenticate, 2, 1);
    layout->addWidget(mpLoginLabel, 3, 0);
    layout->addWidget(mpLogin, 3, 1);
    layout->addWidget(mpPasswordLabel, 4, 0);
    layout->addWidget(mpPassword, 4, 1);
    auto* lower = new QHBoxLayout;
    lower->addWidget(detect);
    lower->addWidget(test);
    lower->addStretch(1);
    lower->addWidget(buttons);
    layout->addLayout(lower, 5, 0, 1, 2);
    layout->setColumnMinimumWidth(1, 340);

    // The signals are connected only after the combo is filled, so adding the first item, which
    // makes that item current, reaches no handler.
    connect(mpType, &QComboBox::currentIndexChanged, this, &CProxyDlg::OnTypeChanged);
    connect(mpAuthenticate, &QCheckBox::clicked, this, &CProxyDlg::OnAuthenticateClicked);
    connect(mpLogin, &QLineEdit::textChanged, this, &CProxyDlg::OnLoginChanged);
    connect(detect, &QPushButton::clicked, this, &CProxyDlg::OnDetect);
    connect(test, &QPushButton::clicked, this, &CProxyDlg::OnTest);
    connect(buttons, &QDialogButtonBox::accepted, this, &CProxyDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Fills the fields from the loaded settings. With a stored type of 0 the combo already sits on
    // that row, so mSelectType calls mShowProxyType itself.
    mSelectType(mSettings.mintProxyType);
}

// The dialog saves by itself on OK, so the result of exec is not used and the function returns
// true however the dialog ends.
bool CProxyDlg::EditProxySettings(CZEMConfig& app, QWidget* parent) {
    CZEMProxySettings settings;
    settings.Load(app, app.Services());
    CProxyDlg dialog(app, settings, WorkstationUser(), parent);
    dialog.exec();
    return true;
}

std::string CProxyDlg::WorkstationUser() {
    // The desktop session's user takes precedence. Only without one does the effective user's
    // password entry supply the name, and an empty string is returned when that entry is missing.
    if (auto user = ZEMDesktopUser::FromSession()) {
        return user->name;
    }
    // Accounts of this machine only: the domain part stays empty.
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : std::string();
}

int32_t CProxyDlg::SelectedType() const {
    // Returns -1 when the combo has no current row; callers treat that as an unhandled type.
    return mpType->currentIndex() < 0 ? -1 : mpType->currentData().toInt();
}

void CProxyDlg::mSelectType(int32_t type) {
    // findData gives -1 for a number that is not in the combo, and selecting -1 leaves no row
    // current.
    const int index = mpType->findData(static_cast<int>(type));
    if (index == mpType->currentIndex()) {
        mShowProxyType();  // no change signal for the same item
    }
    // When the row does change, currentIndexChanged reaches OnTypeChanged, which refreshes the
    // fields.
    mpType->setCurrentIndex(index);
}

void CProxyDlg::OnTypeChanged() {
    mShowProxyType();
}

void CProxyDlg::mSetLogin(const std::string& login, bool placeholder) {
    SetLimitedText(mpLogin, login);  // empties the password when not empty
    // The password is set after the login because a non-empty login clears the password through
    // OnLoginChanged; in the other order the placeholder would be erased.
    mpPassword->setText(placeholder ? kPasswordPlaceholder : "");
}

void CProxyDlg::mShowProxyType() {
    // Runs on every type change and after Detect; it enables and fills the address, port and
    // credential fields for the selected type from mSettings.
    const int32_t type = SelectedType();
    if (type < 0) {
        mApp.mShowMessage(nullptr, "Proxy option not handled!!!");
        return;
    }
    const bool addressUsed = type == kCustom || type == kAutoConfigScript;
    // Address and port take input only for Custom and Auto config script. For the other types they
    // stay empty and disabled, so mReadSettings reads an empty address for them.
    for (QWidget* widget : {static_cast<QWidget*>(mpAddressLabel), static_cast<QWidget*>(mpAddress),
                            static_cast<QWidget*>(mpPortLabel), static_cast<QWidget*>(mpPort)}) {
        widget->setEnabled(addressUsed);
    }
    // A script takes a single URL, so the port is hidden rather than only disabled.
    mpPortLabel->setVisible(type != kAutoConfigScript);
    mpPort->setVisible(type != kAutoConfigScript);
    // Both fields are emptied first so that values from the previous type never remain.
    mpAddress->clear();
    mpPort->clear();
    if (type == kCustom) {
        // "host:port" when at least five characters stand before the last colon.
        const std::string& stored = mSettings.mstrAddress;
        const size_t colon = stored.rfind(':');
        // For example, "myproxy:3128" has its last colon at 7, so the address shows "myproxy" and
        // the port "3128"; "ab:80" has it at 2 and is shown whole in the address.
        if (colon != std::string::npos && colon >= 5) {
            mpAddress->setText(QString::fromStdString(stored.substr(0, colon)));
            mpPort->setText(QString::fromStdString(stored.substr(colon + 1)));
        } else {
            mpAddress->setText(QString::fromStdString(stored));
        }
    } else if (type == kAutoConfigScript) {
        mpAddress->setText(QString::fromStdString(mSettings.mstrAddress));
    }

    if (type == kNoProxy) {
        mpAuthenticate->setChecked(false);
        mpAuthenticate->setEnabled(false);
        mSetLogin("", false);
    } else if (type == kLoggedInUser) {
        // No proxy login is sent for this type: the login names the account whose proxy settings are read.
        mpAuthenticate->setChecked(false);
        mpAuthenticate->setEnabled(false);
        // The offered account is the stored one, else the one the engine service runs as, else the
        // desktop user.
        const std::string account =
            CProxyServiceAccounts(mApp.Services()).OfferedAccount(mSettings, mstrWorkstationUser);
        mSetLogin(account, false);
    } else {
        mpAuthenticate->setEnabled(true);
        mpAuthenticate->setChecked(mSettings.mblnAuthenticate);
        // A stored login shows the placeholder instead of the stored password; with no stored
        // login the password field is left empty.
        mSetLogin(mSettings.mstrLogin, !mSettings.mstrLogin.empty());
    }
    // Runs last because the checkbox state set just above decides which credential fields are
    // enabled.
    mEnableCredentials();
}

void CProxyDlg::mEnableCredentials() {
    const bool on = mpAuthenticate->isChecked();
    // "Logged in user" names an account; its settings are read without its password.
    const bool account = SelectedType() == kLoggedInUser;
    // For example, Custom with authentication checked enables both login and password, "Logged in
    // user" enables only the login, and No proxy enables neither.
    mpLoginLabel->setEnabled(on || account);
    mpLogin->setEnabled(on || account);
    const bool password = on && !account;
    mpPasswordLabel->setEnabled(password);
    mpPassword->setEnabled(password);
}

void CProxyDlg::OnAuthenticateClicked() {
    mEnableCredentials();
}

void CProxyDlg::OnLoginChanged(const QString& text) {
    // Typing a different login drops the password, placeholder included, so a changed login does
    // not silently keep the stored password. Clearing the login leaves the password as it is.
    if (!text.isEmpty()) {
        mpPassword->clear();
    }
}

bool CProxyDlg::mblnValidate() {
    const int32_t type = SelectedType();
    // The checks run in order, and only the first refusal is kept and shown.
    const char* refusal = nullptr;
    if (type < 0) {
        refusal = "Choose a proxy type.";
    } else if (type == kCustom) {
        const std::string address = Trimmed(mpAddress);
        const std::string port = Trimmed(mpPort);
        bool portOk = true;
        // An empty port passes; otherwise it must parse as a number from 1 to 65535, so "0" or
        // "70000" fail.
        if (!port.empty()) {
            const int number = QString::fromStdString(port).toInt(&portOk);
            portOk = portOk && number >= 1 && number <= 65535;
        }
        if (address.empty()) {
            refusal = "The proxy address can not be blank.";
        } else if (address.find(':') != std::string::npos) {
            refusal = "You cannot have a colon in the proxy name.";
        } else if (!portOk) {
            refusal = "The port number is invalid.";
        }
    }
    // Credentials are checked for any type when Authenticate is checked, and always for "Logged in
    // user", which needs an account name but no password.
    if (refusal == nullptr && (mpAuthenticate->isChecked() || type == kLoggedInUser)) {
        if (Trimmed(mpLogin).empty()) {
            refusal = "You must enter a user name.";
        } else if (type != kLoggedInUser && Trimmed(mpPassword).empty()) {
            refusal = "You must enter a password.";
        }
    }
    if (refusal != nullptr) {
        mApp.mShowMessage(this, refusal);
        return false;
    }
    return true;
}

void CProxyDlg::mReadSettings(CZEMProxySettings& settings) const {
    const int32_t type = SelectedType();
    // OK passes mSettings itself here, while Test passes a fresh object.
    settings.mintProxyType = type;
    const std::string address = Trimmed(mpAddress);
    const std::string port = Trimmed(mpPort);
    // For example, "myproxy" and "3128" give "myproxy:3128". With an empty port, or for a script,
    // the address is stored alone.
    settings.mstrAddress = port.empty() || type == kAutoConfigScript ? address : address + ":" + port;
    settings.mblnAuthenticate = mpAuthenticate->isChecked();
    if (type == kLoggedInUser) {
        // The account whose proxy settings the services read; it has no password here.
        settings.mstrLogin = CProxyServiceAccounts::SplitLogin(Trimmed(mpLogin)).second;
        settings.mstrPassword.clear();
    } else if (type != kNoProxy && settings.mblnAuthenticate) {
        settings.mstrLogin = Trimmed(mpLogin);
        const std::string password = Trimmed(mpPassword);
        // The placeholder stands for the stored password, so mSettings' password is used in its
        // place; this is why Test, which reads into a fresh object, still uses the stored
        // password.
        settings.mstrPassword = password == kPasswordPlaceholder ? mSettings.mstrPassword : password;
    } else {
        // A type without a proxy login keeps none in the store.
        settings.mstrLogin.clear();
        settings.mstrPassword.clear();
    }
}

bool CProxyDlg::mblnKeepServiceAccounts() {
    // Nothing on the services changes until Inspect has passed and, when it asks, the warning has
    // been answered Yes. A refusal or a No leaves the dialog open.
    const CProxyServiceAccounts accounts(mApp.Services());
    const CProxyServiceAccounts::Check check = accounts.Inspect(Trimmed(mpLogin), mSettings);
    if (!check.refusal.empty()) {
        mApp.mShowMessage(this, check.refusal);
        return false;
    }
    if (check.ask && !mApp.mblnAskYesNo(this, kLogonQuestion)) {
        return false;
    }
    // The first service that cannot be set back stops this step and its error is shown, so the
    // settings are not saved.
    if (const std::string refusal = accounts.KeepOwnAccounts(check); !refusal.empty()) {
        mApp.mShowMessage(this, refusal);
        return false;
    }
    return true;
}

void CProxyDlg::accept() {
    // The order matters: the fields are checked, the service accounts are settled, and only then
    // are the fields copied into mSettings and saved. A refusal at either of the first two steps
    // therefore saves nothing.
    if (!mblnValidate()) {
        return;
    }
    if (SelectedType() == kLoggedInUser && !mblnKeepServiceAccounts()) {
        return;
    }
    mReadSettings(mSettings);
    // On failure the dialog stays open, and mSettings already holds the field values, which later
    // type changes refill from.
    if (!mSettings.Save(mApp)) {
        mApp.mShowMessage(this,
                          "We were unable to save your settings. "
                          "Please make sure you are logged in as an Administrator.");
        return;
    }
    mApp.mShowMessage(this,
                      "You must restart the ZEM and Updater services before proxy changes take effect.");
    // Only a successful save closes the dialog as Accepted.
    QDialog::accept();
}

void CProxyDlg::OnTest() {
    if (!mblnValidate()) {
        return;
    }
    // A separate settings object keeps the test away from mSettings, so Cancel after a test still
    // discards everything.
    CZEMProxySettings settings;
    mReadSettings(settings);
    int32_t result = 0;
    std::string error;
    RunWhileBusy(mApp, this, [&] {
        // The lambda sets result and error; the connection test is bounded by kTestConnectMs and
        // kTestReceiveMs.
        CZEMWebServiceCall call(settings, true);
        call.SetTimeouts(kTestConnectMs, kTestReceiveMs);
        result = call.TestConnection();
        error = call.GetErrorText();
    });
    // Any result other than kSuccess counts as a failure, and the call's own error text is
    // preferred over the generic one.
    if (result == CZEMWebServiceCall::kSuccess) {
        mApp.mShowMessage(this, "The test was successful, proxy settings are correct.");
    } else {
        mApp.mShowMessage(
            this, error.empty() ? "The test failed.  Check that the address and port are correct." : error);
    }
}

void CProxyDlg::OnDetect() {
    if (!mApp.mblnAskYesNo(this,
                           "This will set your proxy settings to the same settings as the http_proxy, "
                           "https_proxy and no_proxy variables of this program's environment.\n"
                           "Would you like to continue?")) {
        return;
    }
    // Detection starts from a copy of the current settings, and that copy replaces mSettings only
    // afterwards.
    CZEMProxySettings detected = mSettings;
    RunWhileBusy(mApp, this, [&] { detected.DetectSettings(); });
    mSettings = detected;
    // mSelectType refreshes the fields even when the detected type equals the current one.
    mSelectType(mSettings.mintProxyType);
    if (SelectedType() == kNoProxy) {
        mApp.mShowMessage(this, "No proxy server was detected.");
    }
}
