// Renders the administrator's windows into PNG files, on a machine of its own in a temporary folder, so
// nothing of this machine's settings, services or folders shows:
//   zemadmin_screenshots <output folder> [devices.dat]

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

#include <filesystem>

#include "ZEM/Administrator/CAboutDlg.h"
#include "ZEM/Administrator/CDiscoveryAdvancedDlg.h"
#include "ZEM/Administrator/CLocalSiteConfigDlg.h"
#include "ZEM/Administrator/CMIBWalkDlg.h"
#include "ZEM/Administrator/CMainDlg.h"
#include "ZEM/Administrator/CProxyDlg.h"
#include "ZEM/Administrator/CScanFeaturesDlg.h"
#include "ZEM/Administrator/CZEMConfig.h"
#include "ZEM/Administrator/SNMPv3Dlg.h"
#include "ZEM/Engine/config/ZEMSNMPv3Config.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "platform/SWServiceManager.h"
#include "platform/SWSettingsStore.h"
#include "tests/support/Screenshots.h"

namespace {

// Both services running.
class RunningServices : public SWServiceManager {
  public:
    // Every call reports success with 0, so no dialog meets a service error.
    uint32_t Install(const SWServiceConfig&) override { return 0; }
    uint32_t Uninstall(const std::string&) override { return 0; }
    uint32_t Start(const std::string&) override { return 0; }
    uint32_t Stop(const std::string&) override { return 0; }
    // Any service name reads as running.
    uint32_t Query(const std::string&, SWServiceStatus& status) override {
        status.state = SWServiceState::Running;
        return 0;
    }
    uint32_t SetAccount(const std::string&, const std::string&) override { return 0; }
    uint32_t GetAccount(const std::string&, std::string&) override { return 0; }
};

}  // namespace

// The lambda returns false when any picture or the stored SNMPv3 settings could not be saved.
int main(int argc, char** argv) {
    return RunScreenshots(
        argc, argv, "zemadmin_screenshots <output folder> [devices.dat]",
        [argc, argv](const std::filesystem::path& machine, const std::filesystem::path& output) {
            // The optional second argument is copied into the machine's bin folder. Without it, no
            // devices.dat is placed there.
            if (argc > 2) {
                std::filesystem::copy_file(argv[2], machine / "bin/devices.dat");
            }
            // ZEMSiteConfig and ZEMSNMPv3Config later open this same file, so the values written
            // here reach their dialogs.
            const std::string settingsFile = SWSettingsStore::DefaultPath();
            // This stays true only while every save succeeds, and it is the lambda's result.
            bool saved = true;
            SWSettingsStore store(settingsFile);
            // These fixed sample values give the same pictures on every run.
            store.WriteString("Version", "2.0.1.0");
            store.WriteNumber("SiteId", 1042);
            store.WriteString("LastScanDate", "12/12/2026 09:30:14");
            store.WriteNumber("LoggingLevel", 1);
            store.WriteNumber("AutomaticUpdates", 1);

            CZEMConfig::Options options;
            // The injected manager replaces the real one, so the main window queries no real
            // service.
            options.services = std::make_shared<RunningServices>();
            CZEMConfig app(options);
            CMainDlg dialog(app);
            zemadmin::CAboutDlg about(app, &dialog);
            if (!SaveScreenshot(dialog, output / "zemadmin-main.png") ||
                !SaveScreenshot(about, output / "zemadmin-about.png")) {
                saved = false;
            }
            // The walk tool as it looks while a walk runs: everything but Cancel waits, the bar moves per
            // value.
            ZEMSiteConfig config(settingsFile);
            // The findChild names below must match the object names this dialog gives its
            // controls.
            CMIBWalkDlg walk(app, config, 0x0A0001D4, &dialog);
            walk.findChild<QRadioButton*>("fromOid")->setChecked(true);
            walk.findChild<QLineEdit*>("start")->setText("1.3.6.1.2.1.43");
            walk.findChild<QCheckBox*>("stop")->setChecked(true);
            walk.mEnableControls(false);
            // A fixed 42 shows the bar partly filled.
            walk.findChild<QProgressBar*>("progress")->setValue(42);
            if (!SaveScreenshot(walk, output / "zemadmin-walk.png")) {
                saved = false;
            }

            // The local site configuration with a custom range list, and the two dialogs it opens.
            ZEMSiteConfig site;
            site.SetRecordsSiteId(false);
            site.SiteId = 1042;
            site.SiteType = false;
            // The two entries make the custom range list the dialog shows.
            site.ScanRanges = {{0x0A000001, 0x0A0000FE, 0xFFFFFF00}, {0xC0A80A01, 0xC0A80A40, 0xFFFFFF00}};
            site.OptionalConfigFeatures = 1;
            CLocalSiteConfigDlg local(app, site, site.OptionalConfigFeatures, &dialog);
            // Both child dialogs take local as their parent window, just as local takes dialog.
            CDiscoveryAdvancedDlg advanced(app, site, false, &local);
            CScanFeaturesDlg features(site, site.OptionalConfigFeatures, &local);
            // The || short-circuits, so once one save fails, the later pictures in this condition
            // are not rendered.
            if (!SaveScreenshot(local, output / "zemadmin-local-config.png") ||
                !SaveScreenshot(advanced, output / "zemadmin-discovery-advanced.png") ||
                !SaveScreenshot(features, output / "zemadmin-scan-features.png")) {
                saved = false;
            }

            // These are sample proxy values for the proxy dialog to show.
            CZEMProxySettings proxy;
            proxy.mintProxyType = 2;
            proxy.mstrAddress = "proxy.example.com:3128";
            proxy.mblnAuthenticate = true;
            proxy.mstrLogin = "zemproxy";
            proxy.mstrPassword = "unused";
            CProxyDlg proxyDialog(app, proxy, "operator", &dialog);
            if (!SaveScreenshot(proxyDialog, output / "zemadmin-proxy.png")) {
                saved = false;
            }

            // This is bound to the same settings file, so SaveToRegistry writes where the dialog's
            // constructor reads.
            ZEMSNMPv3Config snmpv3(settingsFile);
            snmpv3.ScanOption = SNMPV3_SCAN_ATTEMPT;
            snmpv3.UserName = "zem-monitor";
            snmpv3.SecurityLevel = SNMPV3_AUTH_PRIV;
            snmpv3.AuthProtocol = SNMPV3_AUTH_SHA;
            snmpv3.PrivacyProtocol = SNMPV3_PRIV_AES128;
            snmpv3.AuthKey = "example-auth";
            snmpv3.PrivacyKey = "example-priv";
            // This turns on the switch the dialog shows for using its own settings instead of the
            // server's.
            store.WriteNumber("UseLocalSNMPv3", 1);
            // The save must come before the dialog, because its constructor loads the stored
            // settings, pass phrases included.
            const bool stored = snmpv3.SaveToRegistry();
            SNMPv3Dlg snmpv3Dialog(app, &dialog);
            // A failed save skips the picture and fails the run.
            if (!stored || !SaveScreenshot(snmpv3Dialog, output / "zemadmin-snmpv3.png")) {
                saved = false;
            }
            return saved;
        });
}
