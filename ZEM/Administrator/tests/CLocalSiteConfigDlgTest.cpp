// The local site configuration dialog with its range editor, the Advanced Discovery Settings and the
// optional features dialogs, on a ZEMConfig.xml in the test's own folders.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "ZEM/Administrator/CDiscoveryAdvancedDlg.h"
#include "ZEM/Administrator/CIPAddressEdit.h"
#include "ZEM/Administrator/CLocalSiteConfigDlg.h"
#include "ZEM/Administrator/CScanFeaturesDlg.h"
#include "ZEM/Administrator/CSiteIPRangeTab.h"
#include "ZEM/Administrator/CSiteTimeoutsTab.h"
#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "platform/SWFileLock.h"
#include "platform/tests/TestSupport.h"

namespace {

// Drives the local site dialog, the Advanced Discovery Settings dialog and the optional features
// dialog through their child widgets, found by object name, and checks what each leaves in the
// ZEMSiteConfig record, in ZEMConfig.xml in the application's config folder and in the settings
// store. Site files are written and read back through ZEMSiteConfig itself, so the tests see the
// format the engine uses. Actions on the main window block in the dialog's modal loop, so
// OnNextModal queues the test's steps to run inside that loop. Prompts go to mPrompts, whose
// recorded texts the tests compare. Ip packs four octets into one host-order value, most
// significant first: Ip(10, 0, 0, 1) is 0x0A000001.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
}

// Shared fixture: each test gets a fresh application, and helpers open dialogs on a caller-owned
// record.
class SiteConfigDialogTest : public AdminGuiTest {
  protected:
    SiteConfigDialogTest() {
        mApp = MakeApp();
        // A main window closed by an earlier test asked the application to quit; that would end every modal
        // loop at once. A main loop run to its end clears the request.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        // The zero-delay quit is queued before exec starts, so exec handles the pending events and
        // returns at once instead of blocking the constructor.
        QCoreApplication::exec();
    }

    // The site file sits directly in the application's config folder under the name ZEMSiteConfig
    // defines.
    std::filesystem::path ConfigFile() const {
        return std::filesystem::path(mApp->GetConfigFolder()) / ZEMSiteConfig::kFileName;
    }
    // A custom-range site file with two ranges, written the way the engine writes it.
    void WriteSiteFile(int32_t siteId, int32_t features = 0) {
        ZEMSiteConfig config;
        config.SetRecordsSiteId(false);
        config.SiteId = siteId;
        // SiteType false is the custom-range choice: after a Default Range OK the tests expect it
        // true and the range list empty.
        config.SiteType = false;
        config.OptionalConfigFeatures = features;
        config.ScanRanges = {{Ip(10, 0, 0, 1), Ip(10, 0, 0, 50), Ip(255, 255, 255, 0)},
                             {Ip(10, 0, 1, 1), Ip(10, 0, 1, 50), Ip(255, 255, 255, 0)}};
        // ASSERT_TRUE in a void helper ends only the helper; the failure is still recorded, but
        // the calling test carries on.
        ASSERT_TRUE(config.SaveToXML(mApp->GetConfigFolder(), false));
    }
    // Read back with the same SetRecordsSiteId(false) setting used when writing, so both sides
    // treat the file the same way.
    ZEMSiteConfig LoadSiteFile() {
        ZEMSiteConfig config;
        config.SetRecordsSiteId(false);
        config.Load(mApp->GetConfigFolder());
        return config;
    }
    // The dialog edits the caller's record in place and gets the record's own feature bits as its
    // at-open value; it is shown modelessly so the test can drive it directly.
    std::unique_ptr<CLocalSiteConfigDlg> OpenDialog(ZEMSiteConfig& config) {
        auto dialog = std::make_unique<CLocalSiteConfigDlg>(*mApp, config, config.OptionalConfigFeatures);
        dialog->show();
        return dialog;
    }
    template <typename Widget>
    static Widget* Find(QWidget* dialog, const char* name) {
        // A missing widget is reported with its name but does not stop the test; the caller then
        // gets nullptr.
        auto* widget = dialog->findChild<Widget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static void Click(QWidget* dialog, const char* name) {
        // Near the left edge: a check or radio button takes clicks on its box and text only.
        auto* button = Find<QAbstractButton>(dialog, name);
        // Six pixels in from the left at mid-height.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }
    static QStringList Lines(QWidget* dialog) {
        QStringList lines;
        // findChild searches all descendants, so this works whether passed the whole dialog or
        // only the range tab.
        auto* list = Find<QListWidget>(dialog, "rangeList");
        for (int i = 0; i < list->count(); ++i) {
            lines << list->item(i)->text();
        }
        return lines;
    }
    // Runs the action on the next modal dialog that opens.
    static void OnNextModal(std::function<void(QWidget*)> action) {
        // The zero-delay timer fires only once the caller has entered the modal loop started by
        // trigger(); WaitFor polls until that dialog is active, and if it never appears the ASSERT
        // leaves the lambda without running the action.
        QTimer::singleShot(0, [action = std::move(action)] {
            ASSERT_TRUE(WaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
            action(QApplication::activeModalWidget());
        });
    }
};

}  // namespace

// Every numeric field of both dialogs at and past its ends; an out-of-range value keeps the dialog open,
// puts the focus on the field and leaves the record as it was.
TEST_F(SiteConfigDialogTest, NumericFieldBounds) {
    // One numeric field with its inclusive limits and the message expected below and above them.
    struct Bound {
        bool advanced;  // in Advanced Discovery Settings, else in the site dialog
        const char* field;
        int low;
        int high;
        const char* below;
        const char* above;
    };
    // A null above means the field uses its below message for both sides.
    const Bound bounds[] = {
        {false, "fullScan", 60, 1440, "The discovery scan interval has to be between 60 and 1440 minutes.",
         nullptr},
        {false, "quickScan", 30, 720, "The quick scan interval has to be between 30 and 720 minutes.",
         nullptr},
        {false, "snmpPort", 1, 65535, "The SNMP port has to be greater than 0",
         "The SNMP port has to be 65535 or less"},
        {true, "pingTimeout", 50, 30000, "The ping timeout must be between 50 and 30000 milliseconds.",
         nullptr},
        {true, "pingRetries", 1, 10, "The ping retry value must be between 1 and 10.", nullptr},
        {true, "snmpDiscovery", 50, 30000,
         "The SNMP discovery timeout must be between 50 and 30000 milliseconds.", nullptr},
        {true, "snmpRequest", 50, 30000,
         "The SNMP request timeout must be between 50 and 30000 milliseconds.", nullptr},
        {true, "snmpRetries", 1, 10, "The SNMP retry value must be between 1 and 10.", nullptr},
    };
    for (const Bound& bound : bounds) {
        // Four probes per field: one below, both ends and one above; for quickScan that is 29, 30,
        // 720 and 721.
        for (const int value : {bound.low - 1, bound.low, bound.high, bound.high + 1}) {
            SCOPED_TRACE(std::string(bound.field) + " = " + std::to_string(value));
            ZEMSiteConfig config;
            // Copy of the untouched record, used below to show a refused apply changed nothing.
            const ZEMSiteConfig before = config;
            mPrompts->messages.clear();
            std::unique_ptr<QDialog> dialog;
            if (bound.advanced) {
                dialog = std::make_unique<CDiscoveryAdvancedDlg>(*mApp, config, false);
            } else {
                dialog = std::make_unique<CLocalSiteConfigDlg>(*mApp, config, 0);
            }
            dialog->show();
            auto* field = Find<QLineEdit>(dialog.get(), bound.field);
            field->setText(QString::number(value));
            const bool inRange = value >= bound.low && value <= bound.high;
            // Applying is called directly rather than through OK, so the dialog stays shown and
            // the return value can be checked.
            const bool applied =
                bound.advanced ? static_cast<CDiscoveryAdvancedDlg*>(dialog.get())->Tab()->mblnApplyChanges()
                               : static_cast<CLocalSiteConfigDlg*>(dialog.get())->mblnApplyChanges();
            EXPECT_EQ(applied, inRange);
            if (inRange) {
                EXPECT_TRUE(mPrompts->messages.empty());
                continue;
            }
            // For snmpPort, 0 takes the below message and 65536 the above one; for fullScan, 1441
            // takes the below text because above is null.
            const char* expected = value < bound.low || bound.above == nullptr ? bound.below : bound.above;
            EXPECT_EQ(mPrompts->messages, std::vector<std::string>{expected});
            EXPECT_EQ(dialog->focusWidget(), field);
            // A sample of fields across both dialogs, checked whichever field was probed.
            EXPECT_EQ(config.FullScanInterval, before.FullScanInterval);
            EXPECT_EQ(config.GetSNMPPort(), before.GetSNMPPort());
            EXPECT_EQ(config.PingTimeout, before.PingTimeout);
            EXPECT_EQ(config.SNMPRetries, before.SNMPRetries);
        }
    }
}

// A cleared field is not a number; with two bad fields only the first one's message is shown.
TEST_F(SiteConfigDialogTest, UnreadableNumbersAndTheFirstOfTwoBadFields) {
    ZEMSiteConfig config;
    CLocalSiteConfigDlg site(*mApp, config, 0);
    site.show();
    // An empty port cannot be read as a number, so the generic invalid-values message is expected
    // rather than a range message.
    Find<QLineEdit>(&site, "snmpPort")->clear();
    EXPECT_FALSE(site.mblnApplyChanges());

    CDiscoveryAdvancedDlg advanced(*mApp, config, false);
    advanced.show();
    // Both retry fields out of range: the expected messages show only the ping retry text for this
    // pass.
    Find<QLineEdit>(&advanced, "pingRetries")->setText("0");
    Find<QLineEdit>(&advanced, "snmpRetries")->setText("11");
    EXPECT_FALSE(advanced.Tab()->mblnApplyChanges());
    Find<QLineEdit>(&advanced, "pingRetries")->setText("3");
    // With pingRetries now valid, the empty request timeout produces the generic message on the
    // second pass.
    Find<QLineEdit>(&advanced, "snmpRequest")->clear();

    EXPECT_FALSE(advanced.Tab()->mblnApplyChanges());
    EXPECT_EQ(mPrompts->messages,
              (std::vector<std::string>{
                  "You entered one or more invalid values. Please ensure all numbers are valid.",
                  "The ping retry value must be between 1 and 10.",
                  "You entered one or more invalid values. Please ensure all numbers are valid."}));
    // The record keeps PingRetries 2 even though 3 was typed, because neither apply succeeded.
    EXPECT_EQ(config.PingRetries, 2);
}

// Opened from the site dialog (third argument false), the SNMPv1-only box is hidden; opened from
// the walk tool (true), it is shown.
TEST_F(SiteConfigDialogTest, AdvancedStoresCommunitiesAsTypedAndHidesTheSNMPv1SwitchForTheSite) {
    ZEMSiteConfig config;
    config.SNMPv1Only = true;
    CDiscoveryAdvancedDlg fromSite(*mApp, config, false);
    fromSite.show();
    EXPECT_FALSE(Find<QCheckBox>(&fromSite, "snmpv1Only")->isVisible());
    Find<QLineEdit>(&fromSite, "communities")->clear();
    // An emptied community field is stored as "public" on OK, and the hidden switch keeps the
    // record's SNMPv1Only value.
    Click(&fromSite, "ok");
    EXPECT_TRUE(fromSite.Result());
    EXPECT_EQ(config.Communities, "public");
    EXPECT_TRUE(config.SNMPv1Only);

    CDiscoveryAdvancedDlg fromWalk(*mApp, config, true);
    fromWalk.show();
    EXPECT_TRUE(Find<QCheckBox>(&fromWalk, "snmpv1Only")->isVisible());
    Find<QCheckBox>(&fromWalk, "snmpv1Only")->setChecked(false);
    QTest::keyClicks(Find<QLineEdit>(&fromWalk, "communities"), " a,b ");
    // Cancel discards both the unchecked switch and the typed text.
    Click(&fromWalk, "cancel");
    EXPECT_TRUE(config.SNMPv1Only);
    EXPECT_EQ(config.Communities, "public");
}

TEST_F(SiteConfigDialogTest, RangeEditorAddsRefusesRemovesAndMoves) {
    ZEMSiteConfig config;
    config.SiteType = false;
    config.ScanRanges = {{Ip(10, 0, 0, 1), Ip(10, 0, 0, 50), Ip(255, 255, 255, 0)}};
    auto dialog = OpenDialog(config);
    QWidget* tab = dialog->RangeTab();
    // The range tab is enabled only because the record uses a custom range.
    ASSERT_TRUE(tab->isEnabled());

    // A single address: the To control left empty. The From address typed as one text, dots included.
    auto* from = Find<CIPAddressEdit>(tab, "rangeFrom");
    from->Field(0)->setFocus();
    // Each key goes to whichever octet field has focus; typing a dot moves on to the next field,
    // so the whole dotted text lands in the right fields.
    for (const char key : std::string("192.168.5.9")) {
        QTest::keyClick(dialog->focusWidget(), key);
    }
    ASSERT_EQ(from->Address(), Ip(192, 168, 5, 9));
    TypeAddress(tab, "rangeMask", {"255", "255", "255", "0"});
    Click(tab, "add");
    // A left-empty To control makes a one-address range, From to From.
    EXPECT_EQ(Lines(tab),
              (QStringList{"10.0.0.1 to 10.0.0.50", "192.168.5.9 to 192.168.5.9 / 255.255.255.0"}));
    // A successful add clears the From control.
    EXPECT_EQ(Find<CIPAddressEdit>(tab, "rangeFrom")->FilledFields(), 0);

    // Refusals, each with its own message; nothing reaches the record.
    struct Refusal {
        std::vector<std::string> from, to, mask;
        const char* message;
    };
    // In order: a From address with two parts, a To address with two parts, an empty mask, a mask
    // whose one bits are not contiguous, and a From above its To.
    const Refusal refusals[] = {
        {{"172", "16"}, {}, {"255", "255", "0", "0"}, "You must enter a valid From IP address"},
        {{"172", "16", "0", "1"},
         {"172", "16"},
         {"255", "255", "0", "0"},
         "You must enter a valid To IP address"},
        {{"172", "16", "0", "1"}, {}, {}, "You must enter a valid network mask"},
        {{"172", "16", "0", "1"}, {}, {"255", "0", "255", "0"}, "You must enter a valid network mask"},
        {{"172", "16", "0", "9"},
         {"172", "16", "0", "1"},
         {"255", "255", "0", "0"},
         "You must enter a From address that is less than the To address"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        mPrompts->messages.clear();
        TypeAddress(tab, "rangeFrom", refusal.from);
        TypeAddress(tab, "rangeTo", refusal.to);
        TypeAddress(tab, "rangeMask", refusal.mask);
        Click(tab, "add");
        EXPECT_EQ(mPrompts->messages, std::vector<std::string>{refusal.message});
        // The record still holds the first range and the one added above.
        EXPECT_EQ(config.ScanRanges.size(), 2u);
    }

    // An overlap with the first range is left out silently, the typed text stays.
    mPrompts->messages.clear();
    TypeAddress(tab, "rangeFrom", {"10", "0", "0", "40"});
    TypeAddress(tab, "rangeTo", {"10", "0", "0", "60"});
    TypeAddress(tab, "rangeMask", {"255", "255", "255", "0"});
    Click(tab, "add");
    EXPECT_TRUE(mPrompts->messages.empty());
    EXPECT_EQ(config.ScanRanges.size(), 2u);
    EXPECT_EQ(Find<CIPAddressEdit>(tab, "rangeFrom")->Address(), Ip(10, 0, 0, 40));

    auto* list = Find<QListWidget>(tab, "rangeList");
    auto buttons = [&] {
        return std::vector<bool>{Find<QPushButton>(tab, "remove")->isEnabled(),
                                 Find<QPushButton>(tab, "moveUp")->isEnabled(),
                                 Find<QPushButton>(tab, "moveDown")->isEnabled()};
    };
    // Remove, Move Up and Move Down: all disabled with nothing selected; the first row cannot move
    // up and the last cannot move down.
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));
    list->setCurrentRow(0);
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, true}));
    list->setCurrentRow(1);
    EXPECT_EQ(buttons(), (std::vector<bool>{true, true, false}));

    // Moving swaps both the list lines and the record's ranges, and the selection follows the
    // moved row.
    Click(tab, "moveUp");
    EXPECT_EQ(Lines(tab), (QStringList{"192.168.5.9 to 192.168.5.9", "10.0.0.1 to 10.0.0.50"}));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(buttons(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(config.ScanRanges[0].From, Ip(192, 168, 5, 9));
    Click(tab, "moveDown");
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(config.ScanRanges[1].From, Ip(192, 168, 5, 9));

    Click(tab, "remove");
    EXPECT_EQ(Lines(tab), QStringList{"10.0.0.1 to 10.0.0.50"});
    EXPECT_EQ(config.ScanRanges.size(), 1u);
    EXPECT_EQ(buttons(), (std::vector<bool>{false, false, false}));

    // Choosing Default Range disables the range tab.
    Click(dialog.get(), "defaultRange");
    EXPECT_FALSE(tab->isEnabled());
}

TEST_F(SiteConfigDialogTest, CancelLeavesTheFileAndTheSettingsByteIdentical) {
    mStore->WriteNumber("SiteId", 12);
    mStore->WriteNumber("UseLocalConfig", 1);
    mStore->WriteNumber("LoggingLevel", 0);
    WriteSiteFile(99);  // another site's number in the file: viewing must not take it
    // Byte snapshots of the site file and the settings store, compared once the dialog closes.
    const std::string fileBefore = ReadAll(ConfigFile());
    const std::string settingsBefore = ReadAll(mFolder / "settings");
    OpenMainDialog();

    bool seen = false;
    // Runs inside the modal loop that trigger() below starts, after the dialog has loaded the
    // file.
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CLocalSiteConfigDlg*>(modal);
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_EQ(Lines(dialog).size(), 2);
        Find<QLineEdit>(dialog, "fullScan")->setText("100");
        TypeAddress(dialog, "rangeFrom", {"192", "168", "9", "1"});
        TypeAddress(dialog, "rangeMask", {"255", "255", "255", "0"});
        Click(dialog, "add");
        EXPECT_EQ(Lines(dialog).size(), 3);
        // Escape rejects the dialog, discarding the edited interval and the added range.
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    // trigger() returns only after the dialog has closed, so the checks below see the final state.
    mDialog->Action(CMainDlg::IdViewConfiguration)->trigger();

    EXPECT_TRUE(seen);
    EXPECT_TRUE(mPrompts->messages.empty());
    EXPECT_EQ(ReadAll(ConfigFile()), fileBefore);
    EXPECT_EQ(ReadAll(mFolder / "settings"), settingsBefore);
}

TEST_F(SiteConfigDialogTest, OkSavesTheRecordUnderTheStoresSiteId) {
    mStore->WriteNumber("SiteId", 12);
    mStore->WriteNumber("UseLocalConfig", 1);
    // The file carries site 99 and feature bits 4; the store says 12.
    WriteSiteFile(99, 4);
    OpenMainDialog();

    OnNextModal([&](QWidget* dialog) {
        Find<QLineEdit>(dialog, "fullScan")->setText("1440");
        Find<QLineEdit>(dialog, "quickScan")->setText("45");
        Find<QLineEdit>(dialog, "snmpPort")->setText("1161");
        Find<QCheckBox>(dialog, "pingDevices")->setChecked(false);
        Find<QCheckBox>(dialog, "localDevices")->setChecked(true);
        Click(dialog, "ok");
    });
    mDialog->Action(CMainDlg::IdViewConfiguration)->trigger();

    EXPECT_TRUE(mPrompts->messages.empty());
    const ZEMSiteConfig saved = LoadSiteFile();
    // The saved site id comes from the store, 12, not from the file's 99, and the store keeps its
    // value.
    EXPECT_EQ(saved.SiteId, 12);
    EXPECT_EQ(StoredNumber("SiteId"), 12u);
    EXPECT_EQ(saved.FullScanInterval, 1440);
    EXPECT_EQ(saved.QuickScanInterval, 45);
    EXPECT_EQ(saved.GetSNMPPort(), 1161);
    EXPECT_FALSE(saved.GetPingDevice());
    EXPECT_TRUE(saved.ScanLocalDevices);
    EXPECT_FALSE(saved.SiteType);
    EXPECT_EQ(saved.ScanRanges.size(), 2u);
    // No feature dialog was opened, so the file's bits 4 come through unchanged.
    EXPECT_EQ(saved.OptionalConfigFeatures, 4);
}

// OK with Default Range empties the ranges and sets SiteType; a save blocked by a folder keeps the
// dialog open with one message.
TEST_F(SiteConfigDialogTest, DefaultRangeSavesNoRangesAndAFailedSaveIsReported) {
    WriteSiteFile(12);
    ZEMSiteConfig config = LoadSiteFile();
    auto dialog = OpenDialog(config);
    Click(dialog.get(), "defaultRange");
    Click(dialog.get(), "ok");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(config.ScanRanges.empty());
    EXPECT_TRUE(config.SiteType);

    // The file's place taken by a folder: the save cannot replace it.
    std::filesystem::remove(ConfigFile());
    // A folder at the file's path cannot be replaced by the save.
    std::filesystem::create_directory(ConfigFile());
    auto again = OpenDialog(config);
    Click(again.get(), "ok");
    // The failed save leaves the dialog open.
    EXPECT_TRUE(again->isVisible());
    ASSERT_EQ(mPrompts->messages.size(), 1u);
    // rfind from position 0 tests only whether the message starts with this text.
    EXPECT_EQ(mPrompts->messages[0].rfind("The configuration could not be saved", 0), 0u)
        << mPrompts->messages[0];
}

// The two shown bits of OptionalConfigFeatures: a bit on in the file stays on, one switched on in this visit
// can be switched off again, and bits the dialog does not show are kept.
TEST_F(SiteConfigDialogTest, FeatureBits) {
    // record is the file's bits, atOpen the bits passed when the dialog opened; a shown box is
    // disabled when its bit was already on at open.
    struct Case {
        int32_t record;
        int32_t atOpen;
        bool clickTotals;
        bool clickSerials;
        bool ok;
        bool totalsEnabled;
        bool serialsEnabled;
        int32_t expected;
    };
    // Case {4, 4, serials clicked, OK} gives 6: the click adds the serials bit to the unshown 4,
    // which is kept. Case {1, 0, totals clicked} gives 0: totals were switched on in this visit
    // and can be turned off. Case {5, 5, Cancel} keeps 5.
    const Case cases[] = {
        {3, 3, false, false, true, false, false, 3}, {0, 0, true, true, true, true, true, 3},
        {1, 0, true, false, true, true, true, 0},    {4, 4, false, true, true, true, true, 6},
        {4, 4, false, false, true, true, true, 4},   {5, 5, false, true, false, false, true, 5},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::to_string(item.record) + " at open " + std::to_string(item.atOpen));
        ZEMSiteConfig config;
        config.OptionalConfigFeatures = item.record;
        CScanFeaturesDlg dialog(config, item.atOpen);
        dialog.show();
        auto* totals = Find<QCheckBox>(&dialog, "deviceTotals");
        auto* serials = Find<QCheckBox>(&dialog, "alphanumericSerials");
        EXPECT_EQ(totals->isChecked(), (item.record & OPTIONALFEATURE_DEVICE_TOTALS) != 0);
        EXPECT_EQ(serials->isChecked(), (item.record & OPTIONALFEATURE_ALPHANUMERIC_SERIALS) != 0);
        EXPECT_EQ(totals->isEnabled(), item.totalsEnabled);
        EXPECT_EQ(serials->isEnabled(), item.serialsEnabled);
        if (item.clickTotals) {
            // Without a position, QTest clicks the widget's centre.
            QTest::mouseClick(totals, Qt::LeftButton);
        }
        if (item.clickSerials) {
            QTest::mouseClick(serials, Qt::LeftButton);
        }
        Click(&dialog, item.ok ? "ok" : "cancel");
        EXPECT_EQ(config.OptionalConfigFeatures, item.expected);
    }
}

// A failed save leaves the record as the dialog shows it: a later OK with "Custom Scan Range" writes the
// ranges still listed.
TEST_F(SiteConfigDialogTest, FailedSaveKeepsTheRecordForTheNextOk) {
    WriteSiteFile(12);
    ZEMSiteConfig config = LoadSiteFile();
    auto dialog = OpenDialog(config);
    // The folder is put in place after the dialog has read the file, so only the save fails.
    std::filesystem::remove(ConfigFile());
    std::filesystem::create_directory(ConfigFile());
    Click(dialog.get(), "defaultRange");
    Click(dialog.get(), "ok");
    ASSERT_TRUE(dialog->isVisible());
    // The failed save left the record as it was: two ranges and a custom range, although Default
    // Range was chosen.
    EXPECT_EQ(config.ScanRanges.size(), 2u);
    EXPECT_FALSE(config.SiteType);

    // With the folder gone, the next save can create the file again.
    std::filesystem::remove(ConfigFile());
    // Back on Custom Scan Range, OK writes the two ranges the list still shows.
    Click(dialog.get(), "customRange");
    Click(dialog.get(), "ok");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const ZEMSiteConfig saved = LoadSiteFile();
    EXPECT_FALSE(saved.SiteType);
    EXPECT_EQ(saved.ScanRanges.size(), 2u);
}

// A file in use past the wait, or one that does not read, opens nothing, so nothing is written over it.
TEST_F(SiteConfigDialogTest, FileInUseOrUnreadableIsNotOpened) {
    mStore->WriteNumber("SiteId", 12);
    mStore->WriteNumber("UseLocalConfig", 1);
    OpenMainDialog();
    // A 20 ms timer rejects any modal dialog that opens, so a dialog that should not appear cannot
    // hang the test; returns true when none appeared.
    auto viewOpensNothing = [&] {
        bool opened = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                opened = true;
                qobject_cast<QDialog*>(modal)->reject();
            }
        });
        watch.start(20);
        mPrompts->messages.clear();
        mDialog->Action(CMainDlg::IdViewConfiguration)->trigger();
        return !opened;
    };

    WriteSiteFile(12);
    const std::string before = ReadAll(ConfigFile());
    {
        // The lock is held only inside this block, so it is released before the message and the
        // file are checked.
        SWFileLock lock;
        ASSERT_EQ(lock.Lock(ConfigFile(), true, 0), SWFileLock::Result::Locked);
        EXPECT_TRUE(viewOpensNothing());
    }
    ASSERT_EQ(mPrompts->messages.size(), 1u);
    EXPECT_NE(mPrompts->messages[0].find("is in use by another program"), std::string::npos)
        << mPrompts->messages[0];
    // The locked file is left exactly as written.
    EXPECT_EQ(ReadAll(ConfigFile()), before);

    // A file that does not parse, and one that parses but holds no site: the message says what is wrong and
    // how to come to a good file.
    struct Case {
        const char* text;
        std::string why;
    };
    // A truncated document that does not parse, and well-formed XML whose root is not a Site
    // element.
    const std::vector<Case> cases = {
        {"<Site><SiteId>12</Site", "The configuration could not be read ("},
        {"<Config><SiteId>12</SiteId></Config>",
         "The configuration file '" + ConfigFile().string() +
             "' holds no <Site> element, which carries the site's settings. It was not opened."},
    };
    // Every failure message must end with this advice.
    const std::string remedy =
        " To start over, move the file aside: the service makes a new one from the local networks at its next "
        "scan, and until then View Configuration opens with the default settings and OK writes a complete file. Or "
        "clear Configure > Use Local Configuration Only: the next scan that reaches the server saves the site's "
        "configuration from there over the file.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary stream writes and closes at the end of the statement, before the view is
        // triggered.
        std::ofstream(ConfigFile()) << c.text;
        EXPECT_TRUE(viewOpensNothing());
        ASSERT_EQ(mPrompts->messages.size(), 1u);
        const std::string& message = mPrompts->messages[0];
        EXPECT_EQ(message.rfind(c.why, 0), 0u) << message;
        // The size check comes first so compare never starts before the beginning of the message.
        EXPECT_TRUE(message.size() > remedy.size() &&
                    message.compare(message.size() - remedy.size(), remedy.size(), remedy) == 0)
            << message;
        // The bad file is left byte for byte as written.
        EXPECT_EQ(ReadAll(ConfigFile()), c.text);
    }
}

// The walk tool saves nothing, so opening it leaves the machine's site id as it was.
TEST_F(SiteConfigDialogTest, WalkToolLeavesTheStoresSiteIdAlone) {
    mStore->WriteNumber("SiteId", 12);
    // The file names site 77 while the store says 12.
    WriteSiteFile(77);
    OpenMainDialog();
    bool seen = false;
    OnNextModal([&](QWidget* modal) {
        seen = true;
        Find<QPushButton>(modal, "cancel")->click();
    });
    mDialog->Action(CMainDlg::IdWalkDevice)->trigger();
    EXPECT_TRUE(seen);
    // Cancelling the walk tool leaves the store at 12, not the file's 77.
    EXPECT_EQ(StoredNumber("SiteId"), 12u);
}
