// The service radios against a fake service manager: refusals, success, failure, and the window while a
// service is pending.
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "ZEM/Administrator/tests/AdminGuiFixture.h"

namespace {

// Each row drives one run of the parameterised test below.
struct RadioCase {
    const char* name;
    const char* service;
    SWServiceState before;
    const char* click;  // object name of the radio clicked
    // A nonzero code makes the fake manager refuse the request with that code, and the code then
    // appears in the expected message.
    uint32_t failure;   // 0: the manager does as asked
    const char* message;
    const char* checkedAfter;  // the radio of the pair that is checked in the end
    int requests;              // start or stop requests the manager saw
};

// The "Already" rows expect no request and a standalone message. The failing rows expect the radio
// to fall back to the service's state before the click.
const RadioCase kCases[] = {
    {"EngineAlreadyRunning", "ZEMENGINE", SWServiceState::Running, "engineStarted", 0,
     "The ZEM service is already running.", "engineStarted", 0},
    {"EngineStops", "ZEMENGINE", SWServiceState::Running, "engineStopped", 0, nullptr, "engineStopped", 1},
    {"EngineStartFails", "ZEMENGINE", SWServiceState::Stopped, "engineStarted", 1058,
     "Unable to start the ZEM service. Error: 1058", "engineStopped", 1},
    {"EngineStopFails", "ZEMENGINE", SWServiceState::Running, "engineStopped", 5,
     "Unable to stop the ZEM service. Error: 5\nAccess was denied: the ZEM Administrator has to run as root.",
     "engineStarted", 1},
    {"UpdaterAlreadyStopped", "ZEMENGINEUpdater", SWServiceState::Stopped, "updaterStopped", 0,
     "The Updater service is already stopped.", "updaterStopped", 0},
    {"UpdaterStarts", "ZEMENGINEUpdater", SWServiceState::Stopped, "updaterStarted", 0, nullptr,
     "updaterStarted", 1},
    {"UpdaterStartFails", "ZEMENGINEUpdater", SWServiceState::Stopped, "updaterStarted", 1060,
     "Unable to start the Updater service. Error: 1060\nThe service is not installed: "
     "run \"zemupdate -Install\" as root.",
     "updaterStopped", 1},
    {"EngineNotInstalled", "ZEMENGINE", SWServiceState::Stopped, "engineStarted", 1060,
     "Unable to start the ZEM service. Error: 1060\nThe service is not installed: "
     "run \"zemengine -Install\" as root.",
     "engineStopped", 1},
    {"UpdaterStopFails", "ZEMENGINEUpdater", SWServiceState::Running, "updaterStopped", 1053,
     "Unable to stop the Updater service. Error: 1053\nThe service did not respond in time; see its log.",
     "updaterStarted", 1},
};

// Lets gtest print the case's name instead of a dump of the struct's bytes when a case fails.
void PrintTo(const RadioCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceRadioTest : public AdminGuiTest, public ::testing::WithParamInterface<RadioCase> {};

}  // namespace

TEST_P(ServiceRadioTest, FollowsTheServiceOnlyWhenTheCommandSucceeded) {
    const RadioCase& c = GetParam();
    mServices->Set(c.service, c.before);
    // Failure is injected only for nonzero codes, since 0 means the manager does as asked.
    if (c.failure) {
        mServices->FailWith(c.service, c.failure);
    }
    CMainDlg& dialog = OpenMainDialog();
    auto* radio = dialog.findChild<QRadioButton*>(c.click);
    ASSERT_NE(radio, nullptr);

    QTest::mouseClick(radio, Qt::LeftButton);
    // The command can finish after the click returns, so the checks wait until the dialog is no
    // longer busy.
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsBusy(); }));

    // The request count tells a refusal (0, nothing sent) apart from an attempt (1, whether it
    // succeeded or failed).
    EXPECT_EQ(mServices->Requests(c.service), c.requests);
    if (c.message) {
        ASSERT_EQ(mPrompts->messages.size(), 1u);
        EXPECT_EQ(mPrompts->messages[0], c.message);
        // Refusals stand alone; failures belong to the main window.
        EXPECT_EQ(mPrompts->messageOwned[0], c.failure != 0);
    } else {
        EXPECT_TRUE(mPrompts->messages.empty());
    }
    // Only the radio that matches the outcome is checked: the new state on success, the old state
    // on failure.
    EXPECT_TRUE(dialog.findChild<QRadioButton*>(c.checkedAfter)->isChecked());
    // Every command, failed or not, must leave the window enabled again.
    EXPECT_TRUE(dialog.isEnabled());
}

// Each row's name becomes the test's suffix, so names must stay unique and be valid test names.
INSTANTIATE_TEST_SUITE_P(Radios, ServiceRadioTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdminGuiTest, WindowStaysResponsiveAndDisabledWhileAServiceStarts) {
    mServices->Set("ZEMENGINE", SWServiceState::Stopped);
    // holdPending keeps the fake service in StartPending until the test clears it.
    mServices->holdPending = true;
    CMainDlg& dialog = OpenMainDialog();

    QTest::mouseClick(dialog.findChild<QRadioButton*>("engineStarted"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return mServices->State("ZEMENGINE") == SWServiceState::StartPending; }));
    EXPECT_FALSE(dialog.isEnabled());
    EXPECT_TRUE(dialog.IsBusy());
    // The event loop runs meanwhile: a timer fires, and a second click cannot reach the disabled window.
    bool fired = false;
    // The single-shot timer can only fire if the event loop keeps running while the start is
    // pending.
    QTimer::singleShot(50, [&] { fired = true; });
    EXPECT_TRUE(WaitFor([&] { return fired; }, 2000));
    QTest::mouseClick(dialog.findChild<QRadioButton*>("engineStopped"), Qt::LeftButton);
    // The click on the disabled window adds no request, so the count stays at the one from the
    // first click.
    EXPECT_EQ(mServices->Requests("ZEMENGINE"), 1);

    // Clearing holdPending lets the start complete. The radios then show the service as running,
    // with no message.
    mServices->holdPending = false;
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsBusy(); }));
    EXPECT_TRUE(dialog.isEnabled());
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("engineStarted")->isChecked());
    EXPECT_TRUE(mPrompts->messages.empty());
}

// The radios show what the manager says at the click, not what it said when the window opened.
TEST_F(AdminGuiTest, RadiosReadTheStateAgainWhenClicked) {
    mServices->Set("ZEMENGINE", SWServiceState::Running);
    CMainDlg& dialog = OpenMainDialog();
    // The state is changed after the window opened, so the window's initial reading is out of
    // date.
    mServices->Set("ZEMENGINE", SWServiceState::Stopped);  // stopped behind the window's back

    QTest::mouseClick(dialog.findChild<QRadioButton*>("engineStopped"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsBusy(); }));
    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{"The ZEM service is already stopped."});
    // Zero requests shows the "already stopped" answer came from a fresh query at the click.
    EXPECT_EQ(mServices->Requests("ZEMENGINE"), 0);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("engineStopped")->isChecked());

    // The second half flips the state the other way and checks the mirror case.
    mServices->Set("ZEMENGINE", SWServiceState::Running);  // restarted meanwhile
    mPrompts->messages.clear();
    QTest::mouseClick(dialog.findChild<QRadioButton*>("engineStarted"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !dialog.IsBusy(); }));
    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{"The ZEM service is already running."});
    EXPECT_EQ(mServices->Requests("ZEMENGINE"), 0);
}
