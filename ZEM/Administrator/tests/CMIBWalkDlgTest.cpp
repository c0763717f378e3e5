// The Device Walk Tool driven through its widgets, walking the simulated site's devices.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ScanEngine/tests/integration/FakeAgent.h"
#include "ZEM/Administrator/CDeviceWalker.h"
#include "ZEM/Administrator/CIPAddressEdit.h"
#include "ZEM/Administrator/CMIBWalkDlg.h"
#include "ZEM/Administrator/ZEMAdminStrings.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "ZEM/Administrator/tests/WalkSite.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "platform/tests/TestSupport.h"
#include "tests/peers/SimulatedSite.h"

namespace {

// Drives the Device Walk Tool through its named widgets against devices of the simulated site or
// an in-process FakeAgent, and checks the walk file, the prompts recorded in mPrompts and which
// controls are enabled. Each test of the walk fixture is skipped outside the simulated site, and
// SetUp gives the dialog a record with no SNMP retries and short timeouts, so a probe of a silent
// address ends after a bounded wait. Walk files are found at the walks folder plus
// CDeviceWalker::FileName of the address. The last test opens the tool from the main window's Walk
// Device action. Octets splits dotted text at each dot and keeps empty parts, so "10..1.212"
// becomes "10", "", "1", "212" for TypeAddress to type field by field.
std::vector<std::string> Octets(const std::string& dotted) {
    std::vector<std::string> octets;
    for (const QString& octet : QString::fromStdString(dotted).split('.')) {
        octets.push_back(octet.toStdString());
    }
    return octets;
}

class CMIBWalkDlgTest : public AdminGuiTest {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body as well.
        if (!InSimulatedSite()) {
            GTEST_SKIP() << "runs inside the simulated site (tests/peers/simsite.py)";
        }
        mApp = MakeApp();
        // No retries and short timeouts keep each probe of an address that does not answer brief.
        mConfig.SNMPRetries = 0;
        mConfig.SNMPDiscoveryTimeout = 300;
        mConfig.SNMPRequestTimeout = 1000;
        mWalk = std::make_unique<CMIBWalkDlg>(*mApp, mConfig);
        mWalk->show();
        // Mouse clicks reach the widgets only once the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mWalk.get()));
    }
    void TearDown() override { mWalk.reset(); }

    template <typename Widget>
    Widget* Control(const char* name) {
        return mWalk->findChild<Widget*>(name);
    }
    void Type(const char* field, const QString& text) {
        Control<QLineEdit>(field)->clear();
        QTest::keyClicks(Control<QLineEdit>(field), text);
    }
    // The global TypeAddress is named with :: because this member of the same name would hide it.
    void TypeAddress(const std::string& dotted) { ::TypeAddress(mWalk.get(), "address", Octets(dotted)); }
    void ClickWalk() { QTest::mouseClick(Control<QPushButton>("walk"), Qt::LeftButton); }
    std::string WalkFile(const std::string& address) {
        // Plain string concatenation, so the walks folder text carries its own trailing separator.
        return mApp->GetWalksFolder() + CDeviceWalker::FileName(address);
    }

    // The record's settings live in the test's own folder.
    ZEMSiteConfig mConfig{mFolder / "settings"};
    std::unique_ptr<CMIBWalkDlg> mWalk;
};

TEST_F(CMIBWalkDlgTest, AnAddressWithoutFourPartsShowsTheMessageAndStartsNothing) {
    // Three addresses with a missing or empty part, an empty address and an octet over 255; each
    // is refused with the same message.
    for (const char* text : {"10.0.1", "10.0.1.", "10..1.212", "", "300.1.2.3"}) {
        SCOPED_TRACE(text);
        TypeAddress(text);
        ClickWalk();
        EXPECT_FALSE(mWalk->IsWalking());
    }
    EXPECT_EQ(mPrompts->messages, std::vector<std::string>(5, "You must enter a valid IP address."));
    // A refused address does not even create the walks folder.
    EXPECT_FALSE(std::filesystem::exists(mApp->GetWalksFolder()));
}

TEST_F(CMIBWalkDlgTest, WalkFromAnOidOffersTheFileWhenDone) {
    // The last printer of the simulated site together with its address.
    const auto [printer, address] = SimulatedPrinters().back();
    // The start OID field stays disabled until From OID is chosen.
    EXPECT_FALSE(Control<QLineEdit>("start")->isEnabled());
    QTest::mouseClick(Control<QRadioButton>("fromOid"), Qt::LeftButton);
    ASSERT_TRUE(Control<QLineEdit>("start")->isEnabled());
    TypeAddress(address);
    Type("start", "1.3.6.1.2.1.1");
    QTest::mouseClick(Control<QCheckBox>("stop"), Qt::LeftButton);
    // Answering yes to the question at the end makes the tool offer the file, recorded in
    // mPrompts->urls.
    mPrompts->answer = true;
    ClickWalk();
    ASSERT_TRUE(mWalk->IsWalking());
    // During the walk every input is disabled and only Cancel stays usable.
    for (const char* control : {"walk", "address", "fromStart", "fromOid", "start", "stop", "advanced"}) {
        EXPECT_FALSE(Control<QWidget>(control)->isEnabled()) << control;
    }
    EXPECT_TRUE(Control<QPushButton>("cancel")->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return !mWalk->IsWalking(); }));

    EXPECT_EQ(mPrompts->questions, std::vector<std::string>{LoadResourceString(162)});
    EXPECT_TRUE(mPrompts->messages.empty());
    ASSERT_EQ(mPrompts->urls.size(), 1u);
    EXPECT_EQ(QUrl(QString::fromStdString(mPrompts->urls[0])).toLocalFile().toStdString(), WalkFile(address));
    std::vector<std::string> expected;
    // The expected file is the printer's recorded walk limited to lines under 1.3.6.1.2.1.1, the
    // start OID's subtree.
    for (const WalkRecord& record : ExpectedWalk(RecordingOf(printer)).Records) {
        if (record.Line.rfind("1.3.6.1.2.1.1.", 0) == 0) {
            expected.push_back(record.Line);
        }
    }
    EXPECT_EQ(WalkFileLines(WalkFile(address)), expected);
    EXPECT_TRUE(Control<QPushButton>("walk")->isEnabled());
    EXPECT_TRUE(Control<QLineEdit>("start")->isEnabled());
    // After the walk the progress bar is reset, the inputs are enabled again and the tool stays
    // open.
    EXPECT_EQ(Control<QProgressBar>("progress")->value(), 0);
    EXPECT_TRUE(mWalk->isVisible());
}

// Advanced opens the discovery settings with the SNMPv1 switch shown; nothing is saved.
TEST_F(CMIBWalkDlgTest, AdvancedOpensTheDiscoverySettingsWithTheSNMPv1Switch) {
    ASSERT_TRUE(Control<QPushButton>("advanced")->isEnabled());
    const std::filesystem::path settings = mFolder / "settings";
    // The settings file may not exist yet; an empty string then stands for "absent" in the
    // comparison.
    const std::string before = std::filesystem::exists(settings) ? ReadAll(settings) : std::string();
    bool shown = false;
    // Fires inside the modal loop of the settings dialog the click opens, reads the switch and
    // rejects the dialog; with no modal dialog, shown stays false.
    QTimer::singleShot(0, [&] {
        auto* advanced = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (advanced == nullptr) {
            return;
        }
        auto* snmpv1 = advanced->findChild<QCheckBox*>("snmpv1Only");
        shown = snmpv1 != nullptr && snmpv1->isVisible();
        advanced->reject();
    });
    QTest::mouseClick(Control<QPushButton>("advanced"), Qt::LeftButton);
    EXPECT_TRUE(shown);
    // Rejecting the settings dialog leaves the settings file as it was.
    EXPECT_EQ(std::filesystem::exists(settings) ? ReadAll(settings) : std::string(), before);
}

// The probe of an address where nothing answers takes a while; the window keeps handling its events.
TEST_F(CMIBWalkDlgTest, NoAgentShowsTheMessageAndTheWindowStaysResponsive) {
    const std::string silent = std::getenv("ZEM_SIM_BLACKHOLE");
    TypeAddress(silent);
    ClickWalk();
    bool handled = false;
    // The 50 ms timer can fire only if the event loop runs during the probe; handled is true when
    // it fired while the walk was still going.
    QTimer::singleShot(50, mWalk.get(), [&] { handled = mWalk->IsWalking(); });
    ASSERT_TRUE(WaitFor([&] { return !mWalk->IsWalking(); }));
    EXPECT_TRUE(handled);
    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{LoadResourceString(160)});
    EXPECT_TRUE(mPrompts->questions.empty());
    // Even a failed probe writes a file, holding just the error line.
    EXPECT_EQ(
        WalkFileLines(WalkFile(silent)),
        std::vector<std::string>{"Error occurred during walk: Address not valid or not an SNMP device."});
}

// An agent that never ends its MIB: only Cancel ends the walk, the values so far stay in the file, the
// question is still asked and then the dialog closes.
TEST_F(CMIBWalkDlgTest, CancelMidWalkKeepsThePartialFileAsksAndCloses) {
    using namespace fakeagent;
    // Non-bulk requests get a sysObjectID reply, so the probe succeeds. Each GetBulk waits 10 ms
    // and returns the ten OIDs after the asked one, padded to eight parts: with nothing asked,
    // 1.3.6.1.0.0.0.1 through 1.3.6.1.0.0.0.10. The walk therefore never reaches an end.
    FakeAgent agent([](unsigned char type, const std::vector<Oid>& asked) {
        Reply reply;
        if (type != kGetBulk) {
            reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 1, 2, 0}, EncodeOid({1, 3, 6, 1, 4, 1, 11}));
            return reply;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Oid next = asked.empty() ? Oid{1, 3, 6, 1} : asked[0];
        next.resize(std::max<size_t>(next.size(), 8), 0);
        for (int i = 0; i < 10; ++i) {
            ++next.back();
            reply.variables.emplace_back(next, Integer(static_cast<unsigned char>(i)));
        }
        return reply;
    });
    // The walk is pointed at the fake agent's port on the loopback address.
    mWalk->mSetSNMPPort(agent.Port());
    TypeAddress("127.0.0.1");
    ClickWalk();
    // Cancel is clicked only after the progress bar has reached 30.
    ASSERT_TRUE(WaitFor([&] { return Control<QProgressBar>("progress")->value() >= 30; }));
    QTest::mouseClick(Control<QPushButton>("cancel"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !mWalk->IsWalking(); }));
    EXPECT_EQ(mPrompts->questions, std::vector<std::string>{LoadResourceString(162)});
    // Cancelling mid-walk still asks the question, then closes the tool as rejected.
    EXPECT_FALSE(mWalk->isVisible());
    EXPECT_EQ(mWalk->result(), QDialog::Rejected);
    const std::vector<std::string> lines = WalkFileLines(WalkFile("127.0.0.1"));
    ASSERT_GE(lines.size(), 30u);
    // Every line written before Cancel lies under 1.3.6.1.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("1.3.6.1.", 0), 0u) << lines[i];
    }
}

// What stands at the walk file's name and is not a file of the writer with one name is left as it is: a
// link is not followed, and another's file or a second name of one is not emptied.
TEST_F(CMIBWalkDlgTest, WhatIsNotTheWritersOwnFileIsLeftAlone) {
    const auto [printer, address] = SimulatedPrinters().back();
    std::filesystem::create_directories(mApp->GetWalksFolder());
    const std::string target = mFolder / "target";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
    };
    // A symbolic link to target, a hard link to target, and a file owned by uid and gid 65534.
    const Case cases[] = {
        {"a link", [&](const std::string& at) { std::filesystem::create_symlink(target, at); }},
        {"a second name", [&](const std::string& at) { std::filesystem::create_hard_link(target, at); }},
        {"another user's file",
         [&](const std::string& at) {
             std::ofstream(at) << "keep";
             ASSERT_EQ(chown(at.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // The target is rewritten to "keep" on each pass, and any earlier walk file is removed
        // before the next one is planted.
        std::ofstream(target) << "keep";
        std::filesystem::remove(WalkFile(address));
        item.plant(WalkFile(address));
        mPrompts->messages.clear();
        TypeAddress(address);
        ClickWalk();
        ASSERT_TRUE(WaitFor([&] { return !mWalk->IsWalking(); }));
        // What was refused, and why.
        ASSERT_EQ(mPrompts->messages.size(), 1u);
        // The message starts with resource string 161, then names the refused path.
        EXPECT_EQ(mPrompts->messages[0].rfind(
                      LoadResourceString(161) + " Refused to write '" + WalkFile(address) + "': ", 0),
                  0u)
            << mPrompts->messages[0];
        EXPECT_EQ(ReadAll(target), "keep");
        // For the link case this read goes through the link to the target, which must still say
        // "keep".
        EXPECT_EQ(ReadAll(WalkFile(address)), "keep");
    }
}

// Started by a desktop user, the walk file is that user's, in that user's home, and is offered to them.
TEST_F(CMIBWalkDlgTest, DesktopUsersWalkFileIsTheirsInTheirHome) {
    const auto [printer, address] = SimulatedPrinters().back();
    // A home for uid 65534 inside the test folder.
    const std::string home = mFolder / "homes/nobody";
    std::filesystem::create_directories(home);
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
    for (const std::string& folder : {mFolder.Path(), mFolder / "homes"}) {
        chmod(folder.c_str(), 0755);  // the user reaches the home as anyone would
    }
    // PKEXEC_UID names the desktop user; the setting is restored when desktop goes out of scope.
    ScopedEnvironment desktop("PKEXEC_UID", "65534");
    auto app = MakeApp();
    // With that variable set, the walks folder lies inside that user's home.
    ASSERT_EQ(app->GetWalksFolder().rfind(home + "/", 0), 0u) << app->GetWalksFolder();
    CMIBWalkDlg walk(*app, mConfig);
    walk.show();
    ::TypeAddress(&walk, "address", Octets(address));
    walk.findChild<QRadioButton*>("fromOid")->setChecked(true);
    walk.findChild<QLineEdit*>("start")->setText("1.3.6.1.2.1.1");
    walk.findChild<QCheckBox*>("stop")->setChecked(true);
    mPrompts->answer = true;
    walk.findChild<QPushButton*>("walk")->click();
    ASSERT_TRUE(WaitFor([&] { return !walk.IsWalking(); }));

    const std::string file = app->GetWalksFolder() + CDeviceWalker::FileName(address);
    struct stat info {};
    // lstat reads the walk file itself, not a link's target, so its owner must be the desktop
    // user.
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    // The walks folder is owned by that user as well.
    ASSERT_EQ(stat(app->GetWalksFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_FALSE(WalkFileLines(file).empty());
    ASSERT_EQ(mPrompts->urls.size(), 1u);
    EXPECT_EQ(QUrl(QString::fromStdString(mPrompts->urls[0])).toLocalFile().toStdString(), file);
}

// Tools > Walk Device opens the tool modally over the main window, empty and set to walk from the start.
TEST_F(AdminGuiTest, WalkDeviceOpensTheWalkTool) {
    CMainDlg& main = OpenMainDialog();
    QAction* walkDevice = main.Action(CMainDlg::IdWalkDevice);
    ASSERT_TRUE(walkDevice->isEnabled());
    std::string title;
    bool fromStart = false;
    int addressFields = -1;
    // Reads the tool's initial state from inside its modal loop, then closes it with OnCancel so
    // trigger() returns.
    QTimer::singleShot(0, [&] {
        auto* tool = qobject_cast<CMIBWalkDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(tool, nullptr);
        title = tool->windowTitle().toStdString();
        fromStart = tool->findChild<QRadioButton*>("fromStart")->isChecked();
        addressFields = tool->findChild<CIPAddressEdit*>("address")->FilledFields();
        tool->OnCancel();
    });
    walkDevice->trigger();
    // These checks run after trigger() returns, with the values captured inside the loop.
    EXPECT_EQ(title, "Device Walk Tool");
    EXPECT_TRUE(fromStart);
    EXPECT_EQ(addressFields, 0);
}

}  // namespace
