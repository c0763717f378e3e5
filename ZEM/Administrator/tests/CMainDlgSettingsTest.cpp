// The main window's settings: the two menu toggles, the logging type, the last scan date, View
// Configuration and Help.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

#include "ZEM/Administrator/tests/AdminGuiFixture.h"
#include "platform/tests/FileLockHolder.h"
#include "platform/tests/TestSupport.h"

namespace {

// This text is expected once at close, whenever the logging type was changed during the session.
const char kRestartAdvice[] =
    "You must restart the ZEM and Updater services before logging changes take effect.";

class SettingsTest : public AdminGuiTest {
  protected:
    // Trigger and Checked both reach the menu actions through the dialog's action ids.
    void Trigger(int id) { mDialog->Action(id)->trigger(); }
    bool Checked(int id) { return mDialog->Action(id)->isChecked(); }
    // Writes fail from here on; reads still work (the store's lock file cannot be opened for writing).
    void BreakWrites() {
        // The lock file is removed first so that the directory can take its path.
        std::filesystem::remove(mFolder / "settings.lock");
        std::filesystem::create_directory(mFolder / "settings.lock");
    }
    // Each call moves the combo one step with an arrow key, as a user would. Callers therefore
    // pass an index next to the current one, such as 1 to 2 and back.
    void ChooseLogging(int index) {
        auto* combo = mDialog->findChild<QComboBox*>("loggingType");
        combo->setFocus();
        QTest::keyClick(combo, index > combo->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    }
};

}  // namespace

TEST_F(SettingsTest, TogglesWriteTheirValue) {
    // A SiteId is stored because, without one, switching to local configuration is refused (see
    // the test for a site without identity).
    mStore->WriteNumber("SiteId", 12);
    mStore->WriteNumber("AutomaticUpdates", 1);
    OpenMainDialog();
    ASSERT_TRUE(Checked(CMainDlg::IdAutomaticUpdates));
    ASSERT_FALSE(Checked(CMainDlg::IdUseLocalConfig));

    Trigger(CMainDlg::IdAutomaticUpdates);
    Trigger(CMainDlg::IdUseLocalConfig);

    EXPECT_FALSE(Checked(CMainDlg::IdAutomaticUpdates));
    // StoredNumber reads the value back from the store, so this checks the write itself and not
    // only the checked state.
    EXPECT_EQ(StoredNumber("AutomaticUpdates"), 0u);
    EXPECT_TRUE(Checked(CMainDlg::IdUseLocalConfig));
    EXPECT_EQ(StoredNumber("UseLocalConfig"), 1u);
    // A successful toggle also updates the app's in-memory local configuration.
    EXPECT_TRUE(mApp->mLocalConfig.UseLocalConfig);
    EXPECT_TRUE(mPrompts->messages.empty());
}

// With writes broken, each toggle stays as it was and shows its own message, so there are two in
// all.
TEST_F(SettingsTest, TogglesStayWhenTheWriteFails) {
    mStore->WriteNumber("SiteId", 12);
    mStore->WriteNumber("AutomaticUpdates", 1);
    mStore->WriteNumber("UseLocalConfig", 0);
    OpenMainDialog();
    BreakWrites();

    Trigger(CMainDlg::IdAutomaticUpdates);
    Trigger(CMainDlg::IdUseLocalConfig);

    EXPECT_TRUE(Checked(CMainDlg::IdAutomaticUpdates));
    EXPECT_FALSE(Checked(CMainDlg::IdUseLocalConfig));
    EXPECT_FALSE(mApp->mLocalConfig.UseLocalConfig);
    EXPECT_EQ(StoredNumber("AutomaticUpdates"), 1u);
    EXPECT_EQ(StoredNumber("UseLocalConfig"), 0u);
    ASSERT_EQ(mPrompts->messages.size(), 2u);
    EXPECT_EQ(mPrompts->messages[0].rfind("The setting could not be saved", 0), 0u);
}

// Without a SiteId, both the local configuration switch and View Configuration are refused, and no
// URL is opened.
TEST_F(SettingsTest, SiteWithoutIdentityRefusesLocalConfigurationAndViewing) {
    mStore->WriteNumber("UseLocalConfig", 0);
    OpenMainDialog();

    Trigger(CMainDlg::IdUseLocalConfig);
    Trigger(CMainDlg::IdViewConfiguration);

    EXPECT_FALSE(Checked(CMainDlg::IdUseLocalConfig));
    EXPECT_EQ(StoredNumber("UseLocalConfig"), 0u);
    ASSERT_EQ(mPrompts->messages.size(), 2u);
    EXPECT_NE(mPrompts->messages[0].find("cannot be switched"), std::string::npos);
    EXPECT_NE(mPrompts->messages[1].find("cannot be viewed"), std::string::npos);
    EXPECT_TRUE(mPrompts->urls.empty());
}

// The SiteId ends up in the query string of the opened page.
TEST_F(SettingsTest, ViewConfigurationOpensTheSitesPageOnTheServer) {
    mStore->WriteNumber("SiteId", 4711);
    OpenMainDialog();

    Trigger(CMainDlg::IdViewConfiguration);

    EXPECT_EQ(mPrompts->urls,
              std::vector<std::string>{"https://ws.dalmoor.com/ZEMConfiguration/Edit?siteId=4711"});
}

// A stored 3 has no item in the combo, so nothing is selected and the stored value is not
// rewritten.
TEST_F(SettingsTest, StoredLoggingLevelOutOfRangeLeavesTheComboEmptyAndTheValueAlone) {
    mStore->WriteNumber("LoggingLevel", 3);
    OpenMainDialog();

    EXPECT_EQ(mDialog->findChild<QComboBox*>("loggingType")->currentIndex(), -1);
    EXPECT_EQ(StoredNumber("LoggingLevel"), 3u);
}

// With no stored level, the dialog writes 0 and selects the first item.
TEST_F(SettingsTest, MissingLoggingLevelIsWrittenAsErrorsOnly) {
    OpenMainDialog();

    EXPECT_EQ(mDialog->findChild<QComboBox*>("loggingType")->currentIndex(), 0);
    EXPECT_EQ(StoredNumber("LoggingLevel"), 0u);
}

// Another root process keeps the settings' lock, for a while or for the whole run: the window still shows
// what was set and writes nothing over it; a change it cannot save is refused with a message.
TEST_F(SettingsTest, ALockHeldByAnotherProgramShowsTheSettingsAndRefusesChanges) {
    mStore->WriteNumber("SiteId", 12);
    mStore->WriteNumber("AutomaticUpdates", 0);
    mStore->WriteNumber("UseLocalConfig", 1);
    mStore->WriteNumber("LoggingLevel", 1);
    mStore->WriteString("LastScanDate", "12/11/2026 09:30:00");
    const std::string path = mFolder / "settings";
    const std::string bytes = ReadAll(path);
    // With 3000 ms, the other program lets go of the lock during the run. With 600000 ms, it holds
    // the lock throughout. Only the long hold tries a change, which must fail while the lock is
    // held.
    for (int holdMs : {3000, 600000}) {
        SCOPED_TRACE(holdMs);
        FileLockHolder holder;
        ASSERT_TRUE(holder.Hold(path + ".lock", true, holdMs));
        OpenMainDialog();
        EXPECT_FALSE(Checked(CMainDlg::IdAutomaticUpdates));
        EXPECT_TRUE(Checked(CMainDlg::IdUseLocalConfig));
        EXPECT_EQ(mDialog->findChild<QComboBox*>("loggingType")->currentIndex(), 1);
        EXPECT_EQ(mApp->Log().LoggingLevel(), 1);
        EXPECT_EQ(mDialog->findChild<QLabel*>("lastScanDate")->text(), "12/11/2026 09:30:00");
        EXPECT_TRUE(mPrompts->messages.empty());
        // The failed toggle is put back and a single "could not be saved" message appears.
        if (holdMs > 3000) {
            Trigger(CMainDlg::IdAutomaticUpdates);
            EXPECT_FALSE(Checked(CMainDlg::IdAutomaticUpdates));
            ASSERT_EQ(mPrompts->messages.size(), 1u);
            EXPECT_EQ(mPrompts->messages[0].rfind("The setting could not be saved", 0), 0u);
        }
        // The settings file stays byte for byte the same, so neither opening nor refusing a change
        // wrote to it.
        EXPECT_EQ(ReadAll(path), bytes);
        // Destroying the dialog here makes the next iteration open a fresh window.
        mDialog.reset();
    }
}

// Going from 1 to 2 and back to 1 still counts as a change, so the restart advice appears at close
// and not at each write.
TEST_F(SettingsTest, ChangingTheLoggingTypeAndBackStillAdvisesARestartAtExit) {
    mStore->WriteNumber("LoggingLevel", 1);
    OpenMainDialog();

    ChooseLogging(2);
    EXPECT_EQ(StoredNumber("LoggingLevel"), 2u);
    EXPECT_EQ(mApp->Log().LoggingLevel(), 2);
    ChooseLogging(1);
    EXPECT_EQ(StoredNumber("LoggingLevel"), 1u);
    EXPECT_TRUE(mPrompts->messages.empty());

    QTest::mouseClick(mDialog->findChild<QPushButton*>("close"), Qt::LeftButton);

    EXPECT_EQ(mPrompts->messages, std::vector<std::string>{kRestartAdvice});
    EXPECT_FALSE(mDialog->isVisible());
}

// Runs once with Escape and once with the window's close. Both must close without advice when
// nothing was changed.
TEST_F(SettingsTest, EscapeAndTheCloseBoxCloseWithoutAdviceWhenNothingChanged) {
    for (bool escape : {true, false}) {
        OpenMainDialog();

        if (escape) {
            QTest::keyClick(mDialog.get(), Qt::Key_Escape);
        } else {
            mDialog->close();
        }

        EXPECT_FALSE(mDialog->isVisible()) << escape;
        EXPECT_TRUE(mPrompts->messages.empty()) << escape;
        mDialog.reset();
    }
}

// An absent LastScanDate is shown as "Never"; a stored one is shown as its text.
TEST_F(SettingsTest, LastScanDateShowsTheStoredTextOrNever) {
    OpenMainDialog();
    EXPECT_EQ(mDialog->findChild<QLabel*>("lastScanDate")->text(), "Never");
    mDialog.reset();

    mStore->WriteString("LastScanDate", "12/11/2026 09:30:00");
    OpenMainDialog();
    EXPECT_EQ(mDialog->findChild<QLabel*>("lastScanDate")->text(), "12/11/2026 09:30:00");
}

TEST_F(SettingsTest, HelpOpensTheInstalledPageAndNothingWithoutIt) {
    OpenMainDialog();
    // No help file is installed yet, so nothing is opened.
    Trigger(CMainDlg::IdHelpContents);
    EXPECT_TRUE(mPrompts->urls.empty());

    std::filesystem::create_directories(mFolder / "bin/help");
    std::ofstream(mFolder / "bin/help/administrator.html") << "<html></html>";
    Trigger(CMainDlg::IdHelpContents);
    // Once the file exists, it is opened as a file URL built from the install folder.
    EXPECT_EQ(mPrompts->urls, std::vector<std::string>{"file://" + mFolder / "bin/help/administrator.html"});
}
