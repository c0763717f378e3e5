/*
 * Implements the GUI test fixture and its fakes. FakePrompts records each message, question and
 * address and answers with a preset value. FakeServices keeps per-name states, failures and
 * request counts behind one mutex, so the dialogs' worker thread and the test can reach them at
 * once. AdminGuiTest builds a private machine in a temporary folder, redirects the folder roots
 * and settings store there, and then creates the application with these fakes and shows its main
 * window.
 */
#include "ZEM/Administrator/tests/AdminGuiFixture.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include "ZEM/Administrator/CIPAddressEdit.h"
#include "platform/tests/MachineRoots.h"
#include "tests/support/QtWaitFor.h"

void FakePrompts::ShowMessage(QWidget* owner, const std::string& text) {
    messages.push_back(text);
    // This list is kept parallel to messages, with one entry per box.
    messageOwned.push_back(owner != nullptr);
}

bool FakePrompts::AskYesNo(QWidget*, const std::string& text) {
    questions.push_back(text);
    // The hook runs before the answer returns, while the code that asked is still waiting on the
    // question.
    if (whileAsking) {
        whileAsking();
    }
    return answer;
}

uint32_t FakeServices::Start(const std::string& name) {
    std::lock_guard<std::mutex> guard(mLock);
    ++mRequests[name];
    // A registered failure is returned without changing the state, though the request is still
    // counted.
    if (mFailures.count(name)) {
        return mFailures[name];
    }
    // With holdPending set, the service stays pending until a Query made after holdPending is
    // cleared.
    mStates[name] = holdPending ? SWServiceState::StartPending : SWServiceState::Running;
    return 0;
}

uint32_t FakeServices::Stop(const std::string& name) {
    std::lock_guard<std::mutex> guard(mLock);
    ++mRequests[name];
    if (mFailures.count(name)) {
        return mFailures[name];
    }
    mStates[name] = holdPending ? SWServiceState::StopPending : SWServiceState::Stopped;
    return 0;
}

uint32_t FakeServices::Query(const std::string& name, SWServiceStatus& status) {
    std::lock_guard<std::mutex> guard(mLock);
    // operator[] creates a default entry for a name never seen.
    SWServiceState& state = mStates[name];
    // Pending states resolve only here, on the first query once holdPending is off.
    if (!holdPending && state == SWServiceState::StartPending) {
        state = SWServiceState::Running;
    } else if (!holdPending && state == SWServiceState::StopPending) {
        state = SWServiceState::Stopped;
    }
    // A state never set (Unknown) is reported as stopped.
    status.state = state == SWServiceState::Unknown ? SWServiceState::Stopped : state;
    return 0;
}

void FakeServices::Set(const std::string& name, SWServiceState state) {
    std::lock_guard<std::mutex> guard(mLock);
    mStates[name] = state;
}

SWServiceState FakeServices::State(const std::string& name) {
    std::lock_guard<std::mutex> guard(mLock);
    return mStates[name];
}

void FakeServices::FailWith(const std::string& name, uint32_t error) {
    std::lock_guard<std::mutex> guard(mLock);
    mFailures[name] = error;
}

int FakeServices::Requests(const std::string& name) {
    std::lock_guard<std::mutex> guard(mLock);
    return mRequests[name];
}

AdminGuiTest::AdminGuiTest() {
    mRunFolder = mFolder / "run";
    SWFolders::Roots roots = MachineRoots(mFolder.Path());
    roots.settingsFile = mFolder / "settings";
    roots.accountHomes = mFolder / "homes";
    // For the test's lifetime, the override sends the settings file and account homes into the
    // temporary folder. The store below opens that same settings file.
    mRoots = std::make_unique<SWFolders::ScopedOverride>(roots);
    mStore = std::make_unique<SWSettingsStore>(mFolder / "settings");
}

AdminGuiTest::~AdminGuiTest() {
    // The dialog goes first because it was built on the application.
    mDialog.reset();
    mApp.reset();
}

std::unique_ptr<CZEMConfig> AdminGuiTest::MakeApp(bool administrator) {
    CZEMConfig::Options options;
    options.prompts = mPrompts;
    options.services = mServices;
    options.isAdministrator = [administrator] { return administrator; };
    return std::make_unique<CZEMConfig>(options);
}

CMainDlg& AdminGuiTest::OpenMainDialog() {
    mApp = MakeApp();
    mDialog = std::make_unique<CMainDlg>(*mApp);
    // The application learns its main window before the window is shown.
    mApp->SetMainDialog(mDialog.get());
    mDialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(mDialog.get()));
    return *mDialog;
}

bool AdminGuiTest::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QtWaitFor(condition, timeoutMs);
}

std::unique_ptr<QProcess> AdminGuiTest::StartPeer(const QStringList& arguments) {
    auto peer = std::make_unique<QProcess>();
    // ZEM_ADMIN_TEST_PEER is a build-time macro holding the peer program's path. The peer must
    // print "ready" as its first line within five seconds.
    peer->start(ZEM_ADMIN_TEST_PEER, arguments);
    EXPECT_TRUE(peer->waitForStarted(5000));
    EXPECT_TRUE(peer->waitForReadyRead(5000));
    EXPECT_EQ(peer->readLine().trimmed().toStdString(), "ready");
    return peer;
}

uint32_t AdminGuiTest::StoredNumber(const std::string& name) {
    // The value starts at 0xFFFFFFFF, which is what comes back when ReadNumber does not set it.
    uint32_t number = 0xFFFFFFFF;
    mStore->ReadNumber(name, number);
    return number;
}

void TypeAddress(QWidget* dialog, const char* name, const std::vector<std::string>& octets) {
    auto* edit = dialog->findChild<CIPAddressEdit*>(name);
    // Fields past the given octets are cleared, so {"10","0"} leaves the last two fields empty.
    for (int i = 0; i < 4; ++i) {
        edit->Field(i)->setText(i < static_cast<int>(octets.size()) ? QString::fromStdString(octets[i]) : "");
    }
}
