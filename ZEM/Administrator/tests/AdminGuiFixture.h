#pragma once

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ZEM/Administrator/CMainDlg.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Desktop/CZEMPrompts.h"
#include "platform/SWFolders.h"
#include "platform/SWServiceManager.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

// Fills the four fields of the address control named name, the missing ones empty.
void TypeAddress(QWidget* dialog, const char* name, const std::vector<std::string>& octets);

// Records the message boxes and answers the questions; the busy state is the program's own.
class FakePrompts : public CZEMPrompts {
  public:
    void ShowMessage(QWidget* owner, const std::string& text) override;
    bool AskYesNo(QWidget* owner, const std::string& text) override;
    void OpenUrl(const std::string& url) override { urls.push_back(url); }

    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<bool> messageOwned;  // whether each box had an owner window
    bool answer = false;
    std::function<void()> whileAsking;  // runs while the question is open
    std::vector<std::string> urls;
};

// Services that start and stop at once, or fail with a code, or stay pending until released. Called from
// the dialog's worker thread.
class FakeServices : public SWServiceManager {
  public:
    uint32_t Install(const SWServiceConfig&) override { return 0; }
    uint32_t Uninstall(const std::string&) override { return 0; }
    uint32_t Start(const std::string& name) override;
    uint32_t Stop(const std::string& name) override;
    uint32_t Query(const std::string& name, SWServiceStatus& status) override;
    uint32_t SetAccount(const std::string&, const std::string&) override { return 0; }
    uint32_t GetAccount(const std::string&, std::string&) override { return 0; }

    void Set(const std::string& name, SWServiceState state);
    SWServiceState State(const std::string& name);
    void FailWith(const std::string& name, uint32_t error);
    int Requests(const std::string& name);

    std::atomic<bool> holdPending{false};  // a start or stop stays pending while set

  private:
    std::mutex mLock;
    std::map<std::string, SWServiceState> mStates;
    std::map<std::string, uint32_t> mFailures;
    std::map<std::string, int> mRequests;
};

// Services whose logon accounts are kept here; a read can be made to fail.
class AccountServices : public FakeServices {
  public:
    uint32_t SetAccount(const std::string& name, const std::string& account) override {
        if (const auto refused = setErrors.find(name); refused != setErrors.end()) {
            return refused->second;
        }
        accounts[name] = account;
        ++sets;
        return 0;
    }
    uint32_t GetAccount(const std::string& name, std::string& account) override {
        if (unreadable.count(name) != 0) {
            return 5;
        }
        account = accounts[name];
        return 0;
    }

    std::map<std::string, std::string> accounts;  // empty: the system account
    std::set<std::string> unreadable;
    std::map<std::string, uint32_t> setErrors;  // services whose account cannot be set, with the error
    int sets = 0;
};

// A machine of its own in a temporary folder: special folders, program folder, settings store and the
// folder of named objects.
class AdminGuiTest : public ::testing::Test {
  protected:
    AdminGuiTest();
    ~AdminGuiTest() override;

    std::unique_ptr<CZEMConfig> MakeApp(bool administrator = true);
    // The application and its main window, shown.
    CMainDlg& OpenMainDialog();
    // Runs the event loop until the condition holds or the time runs out.
    static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
    // Starts the peer program and waits for its "ready".
    std::unique_ptr<QProcess> StartPeer(const QStringList& arguments);
    uint32_t StoredNumber(const std::string& name);

    TempFolder mFolder{kTempEveryAccountReaches};  // a desktop user's home may lie below it
    // A run through sudo or pkexec names a desktop user, whose real home the tests must not write to; a test
    // that gives one finds its home under "homes/".
    ScopedEnvironment mPkexecUid{"PKEXEC_UID", nullptr};
    ScopedEnvironment mSudoUid{"SUDO_UID", nullptr};
    std::string mRunFolder;
    std::unique_ptr<SWFolders::ScopedOverride> mRoots;
    std::unique_ptr<SWSettingsStore> mStore;
    std::shared_ptr<FakePrompts> mPrompts = std::make_shared<FakePrompts>();
    std::shared_ptr<FakeServices> mServices = std::make_shared<FakeServices>();
    std::unique_ptr<CZEMConfig> mApp;
    std::unique_ptr<CMainDlg> mDialog;
};
