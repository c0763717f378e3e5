/*
 * Runs CClientSite's scan cycle end to end against a fake site with printers at three addresses.
 * The fixture points every folder and the settings store at a temporary folder, saves a
 * configuration of 20 addresses, and builds sites whose delivery records the results and the
 * document bytes. The tests check which addresses were scanned, and what was delivered and
 * written: the document, LastScanned.dat and LastScanDate, as well as log texts. They also cover
 * cancellation, unwritable files, locks held by others and cancels racing the end of runs.
 */
#include "ZEM/Engine/cycle/CClientSite.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>

#include <atomic>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <thread>

#include "ZEM/Engine/delivery/CScanDataUpload.h"
#include "ZEM/Engine/tests/FakeScanEngine.h"
#include "ZEM/Engine/tests/LogCapture.h"
#include "common/CProcessingLock.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/FileLockHolder.h"
#include "platform/tests/MachineRoots.h"
#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

// A delivery that keeps what it was handed.
class RecordingDelivery : public IScanDelivery {
  public:
    // The lock guards against deliveries from several threads. The document is read at delivery
    // time, so later changes to the file do not alter what was recorded.
    bool Deliver(CScanDataUpload& upload) override {
        std::lock_guard<std::mutex> guard(lock);
        deliveries.push_back(upload.Results());
        documents.push_back(ReadAll(upload.ExportPath()));
        return true;
    }
    std::mutex lock;
    std::vector<CScanResults> deliveries;
    std::vector<std::string> documents;
};

// The site 10.0.0.1 to 10.0.0.20 with printers at .3, .7 and .11; every folder and the store are the test's.
class CClientSiteTest : public ::testing::Test {
  protected:
    // mFolder is declared before mOverride, so the temporary folder exists when Roots() runs in
    // this initialiser.
    CClientSiteTest() : mOverride(Roots()) {
        SWSettingsStore store(mFolder / "ZEM.reg");
        store.WriteNumber("UseLocalConfig", 1);
        store.WriteString("Version", "2.0.1.0");
        ZEMSiteConfig config;
        config.SiteName = "Test site";
        config.SiteId = 42;
        config.ScanRanges = {ZEMSiteConfigIPRange(0x0A000001u, 0x0A000014u, 0xFFFFFF00u)};
        config.SetPingDevice(false);
        EXPECT_TRUE(config.SaveToXML(ConfigFolder(), false));
        for (const char* address : {"10.0.0.3", "10.0.0.7", "10.0.0.11"}) {
            mSite.AddPrinter(address, std::string("00-11-22-33-44-0") + address[7]);
        }
    }

    SWFolders::Roots Roots() {
        // The config folder must exist before the roots point at it; an existing folder makes
        // mkdir fail harmlessly.
        mkdir((mFolder / "config").c_str(), 0700);
        return MachineRoots(mFolder.Path());
    }
    std::string ConfigFolder() const { return mFolder / "config/"; }

    std::unique_ptr<CClientSite> MakeSite(int commandLineMode = 0,
                                          int threads = CScheduleThread::kScanThreadCount) {
        CClientSite::Settings settings;
        settings.configFolder = ConfigFolder();
        // 0 is the mode the service cycle uses; the command-line tests pass 1.
        settings.commandLineMode = [commandLineMode] { return commandLineMode; };
        settings.objectsFolder = mFolder / "run";
        settings.engineFactory = mSite.Factory();
        settings.scanThreadCount = threads;
        // mStorePath is read each time the settings are loaded, not when the site is built.
        settings.localSettings = [this] {
            ZEMLocalConfig local(mStorePath);
            local.Load();
            return local;
        };
        auto site = std::make_unique<CClientSite>(std::move(settings));
        auto delivery = std::make_unique<RecordingDelivery>();
        // A raw pointer into the delivery the site owns; it is valid only while that site lives.
        mpDelivery = delivery.get();
        site->SetDelivery(std::move(delivery));
        return site;
    }

    // The server's configuration, which renames the site; each download counted.
    static void ServeConfiguration(CClientSite& site, int& downloads) {
        // downloads is captured by reference and must outlive every LoadConfiguration of the site.
        site.SetConfigDownload([&downloads](ZEMSiteConfig& config, bool, bool& changed, const CCancelToken&) {
            ++downloads;
            changed = true;
            config.SiteName = "From the server";
            return true;
        });
    }

    std::vector<std::string> LastScannedAddresses() {
        std::ifstream file(ConfigFolder() + "LastScanned.dat", std::ios::binary);
        std::vector<std::string> addresses;
        for (const CScanDevice& device : CScanDevice::ReadLastScannedList(file)) {
            addresses.push_back(device.IPAddress);
        }
        // Sorted so the comparison does not depend on the order in which scan threads finished.
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    }

    // The addresses of the Device elements of a scan document, which must parse.
    static std::vector<std::string> DocumentDevices(const std::string& bytes) {
        pugi::xml_document document;
        // Parsed as UTF-16LE, the encoding the exporter writes; a parse failure fails the test.
        pugi::xml_parse_result parsed =
            document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf16_le);
        EXPECT_TRUE(parsed) << parsed.description();
        std::vector<std::string> addresses;
        // A missing element on this path gives an empty node, so a broken document yields no
        // addresses.
        for (pugi::xml_node device :
             document.child("ZEMUpload").child("Site").child("Scan").child("Devices").children("Device")) {
            addresses.push_back(device.child_value("IPAddress"));
        }
        std::sort(addresses.begin(), addresses.end());
        return addresses;
    }

    TempFolder mFolder;
    SWFolders::ScopedOverride mOverride;
    std::string mStorePath = mFolder / "ZEM.reg";
    LogCapture mLog;
    FakeSite mSite;
    RecordingDelivery* mpDelivery = nullptr;
    const std::vector<std::string> mPrinters = {"10.0.0.11", "10.0.0.3", "10.0.0.7"};
};

TEST_F(CClientSiteTest, FullScanKeepsThePrintersAndDeliversThem) {
    auto site = MakeSite();
    ASSERT_TRUE(site->LoadConfiguration());
    EXPECT_EQ(site->SiteConfig().SiteName, "Test site");
    ASSERT_TRUE(site->DoScan(IScanCycle::ScanFull));

    ASSERT_EQ(mpDelivery->deliveries.size(), 1u);
    const CScanResults& results = mpDelivery->deliveries[0];
    EXPECT_EQ(results.Devices.size(), 3u);
    // Every one of the 20 configured addresses was handed to a scan thread, while only 3 answered
    // as printers.
    EXPECT_EQ(results.IPsScanned, 20);
    EXPECT_EQ(results.SiteId, 42);
    EXPECT_EQ(results.UsedLocalConfig, 1);
    EXPECT_GT(results.ScanEnd, 0);
    EXPECT_EQ(DocumentDevices(mpDelivery->documents[0]), mPrinters);
    EXPECT_EQ(LastScannedAddresses(), mPrinters);

    ZEMLocalConfig local(mStorePath);
    ASSERT_TRUE(local.Load());
    EXPECT_FALSE(local.LastScanDate.empty());
    EXPECT_NE(mLog.Events().find("20 devices to be scanned"), std::string::npos);
    EXPECT_NE(mLog.Events().find("Successfully scanned 3 devices."), std::string::npos);
    EXPECT_EQ(mLog.Errors(), "");
    // The document stays where the delivery was told it is.
    EXPECT_EQ(ReadAll(site->LastDocumentPath()), mpDelivery->documents[0]);
    // rfind at position 0 is a prefix test: the document lies inside the upload folder.
    EXPECT_EQ(site->LastDocumentPath().rfind(CClientSite::UploadFolder(), 0), 0u);
}

TEST_F(CClientSiteTest, QuickScanRescansOnlyTheKeptDevices) {
    auto site = MakeSite();
    site->LoadConfiguration();
    {
        SCOPED_TRACE("no earlier results: the quick scan becomes full");
        site->DoScan(IScanCycle::ScanQuick);
        EXPECT_NE(mLog.Events().find(
                      "Scan type switched from quick to full as no devices were found in last scan."),
                  std::string::npos);
        // The fake records all 20 addresses, as in a full scan.
        EXPECT_EQ(mSite.Calls().size(), 20u);
    }
    std::string lastScanned = ReadAll(ConfigFolder() + "LastScanned.dat");
    site->DoScan(IScanCycle::ScanQuick);
    std::vector<std::string> all = mSite.Addresses();
    // Addresses() accumulates across scans, so the first 20 entries belong to the first scan and
    // the rest to the quick scan.
    std::vector<std::string> quick(all.begin() + 20, all.end());
    std::sort(quick.begin(), quick.end());
    EXPECT_EQ(quick, mPrinters);
    ASSERT_EQ(mpDelivery->deliveries.size(), 2u);
    EXPECT_EQ(mpDelivery->deliveries[1].ScanType, CScanResults::ScanTypeQuick);
    EXPECT_EQ(mpDelivery->deliveries[1].IPsScanned, 3);
    // The file is compared byte for byte with its state after the full scan.
    EXPECT_EQ(ReadAll(ConfigFolder() + "LastScanned.dat"), lastScanned);  // a quick scan leaves it
}

TEST_F(CClientSiteTest, CommandLineQuickScanStartsFromLastScanned) {
    {
        SCOPED_TRACE("without the file the scan is full");
        auto site = MakeSite(1);
        site->LoadConfiguration();
        site->DoScan(IScanCycle::ScanQuick);
        EXPECT_EQ(mSite.Calls().size(), 20u);
    }
    // A second site object stands for a new process, so the kept devices must come from
    // LastScanned.dat.
    auto site = MakeSite(1);  // a new process: no results in memory
    site->LoadConfiguration();
    site->DoScan(IScanCycle::ScanQuick);
    EXPECT_NE(mLog.Events().find("Loaded 3 devices from the last scanned file."), std::string::npos);
    std::vector<std::string> all = mSite.Addresses();
    std::vector<std::string> quick(all.begin() + 20, all.end());
    std::sort(quick.begin(), quick.end());
    EXPECT_EQ(quick, mPrinters);
}

TEST_F(CClientSiteTest, CancelledScanStillWritesWhatItFound) {
    CCancelToken cancel;
    // One scan thread, so the order is the list's: .3 and .7 are kept, the cancel comes while .9 is scanned.
    mSite.onScan = [&](const std::string& address, const std::function<bool()>&) {
        if (address == "10.0.0.9") {
            cancel.Cancel();
        }
    };
    // The printer at .9 is found but not kept, since the scan is cancelled while it is being
    // scanned.
    mSite.AddPrinter("10.0.0.9", "00-11-22-33-44-09");
    auto site = MakeSite(0, 1);
    site->LoadConfiguration();
    site->DoScan(IScanCycle::ScanFull, cancel);

    EXPECT_EQ(mSite.Addresses().back(), "10.0.0.9");
    ASSERT_EQ(mpDelivery->deliveries.size(), 1u);
    EXPECT_EQ(DocumentDevices(mpDelivery->documents[0]), (std::vector<std::string>{"10.0.0.3", "10.0.0.7"}));
    EXPECT_EQ(LastScannedAddresses(), (std::vector<std::string>{"10.0.0.3", "10.0.0.7"}));
}

// A stop that ends a full scan before it found anything keeps the list a later quick scan needs; the list is
// root-only, since its records carry communities.
TEST_F(CClientSiteTest, StopBeforeAnyDeviceKeepsTheLastScannedList) {
    auto site = MakeSite(0, 1);
    site->LoadConfiguration();
    ASSERT_TRUE(site->DoScan(IScanCycle::ScanFull));
    ASSERT_EQ(LastScannedAddresses(), mPrinters);
    // LastScanned.dat must be readable and writable by its owner only.
    struct stat info {};
    ASSERT_EQ(stat((ConfigFolder() + "LastScanned.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    CCancelToken cancel;
    // The first address cancels the scan, so this full scan finds no device.
    mSite.onScan = [&](const std::string&, const std::function<bool()>&) { cancel.Cancel(); };
    site->DoScan(IScanCycle::ScanFull, cancel);
    EXPECT_EQ(LastScannedAddresses(), mPrinters);
    // No temporary ".new" file is left behind when the list is kept.
    EXPECT_FALSE(std::filesystem::exists(ConfigFolder() + "LastScanned.dat.new"));
}

TEST_F(CClientSiteTest, UnwritableLastScanDateIsLoggedAndTheScanStillDelivered) {
    // A plain file named "file" makes "file/ZEM.reg" impossible to create.
    std::ofstream(mFolder / "file") << "not a folder";
    mStorePath = mFolder / "file/ZEM.reg";
    auto site = MakeSite();
    site->LoadConfiguration();
    site->DoScan(IScanCycle::ScanFull);
    EXPECT_EQ(mpDelivery->deliveries.size(), 1u);
    EXPECT_NE(mLog.Errors().find("LastScanDate could not be written; the scan is delivered anyway."),
              std::string::npos);
}

TEST_F(CClientSiteTest, FailuresWithoutDevicesAreReportedAndNothingIsDelivered) {
    mSite.answers.clear();
    // No printers answer. The message contains % signs and must reach the error log literally, not
    // as a format string.
    mSite.answers["10.0.0.5"] = {SCANENGINE_UNEXPECTED, "Script stopped at 50% %s", "", {}};
    auto site = MakeSite();
    site->LoadConfiguration();
    site->DoScan(IScanCycle::ScanFull);
    EXPECT_TRUE(mpDelivery->deliveries.empty());
    std::string errors = mLog.Errors();
    EXPECT_NE(errors.find("10.0.0.5 - Script stopped at 50% %s"), std::string::npos);
    EXPECT_NE(errors.find("Errors occurred during your scan."), std::string::npos);
    // When errors occurred, the message about no valid devices is not logged.
    EXPECT_EQ(errors.find("No valid devices were found during your scan."), std::string::npos);
    std::vector<std::string> names;
    std::string error;
    EXPECT_FALSE(
        SWFileOps::ListFolder(CClientSite::UploadFolder(), {}, names, error));  // no document was written
}

// A lock held elsewhere skips the cycle with an event; a lock that cannot be had at all says why in the error
// log as well.
TEST_F(CClientSiteTest, ProcessingLockNotHadSkipsTheCycle) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held elsewhere" : "cannot be had");
        const std::string run = mFolder / (held ? "run" : "broken-run");
        CProcessingLock other(run);
        if (held) {
            ASSERT_TRUE(other.Lock(0));
        } else {
            // A directory at the lock file's path makes opening it fail with "Is a directory".
            std::filesystem::create_directories(run + "/Global.ZEMENGINEPROCESSING.lock");
        }
        CClientSite::Settings settings;
        settings.configFolder = ConfigFolder();
        settings.objectsFolder = run;
        // A short wait keeps the held-elsewhere case quick.
        settings.lockWaitMs = 50;
        settings.engineFactory = mSite.Factory();
        CClientSite site(std::move(settings));
        site.LoadConfiguration();
        // A skipped cycle still counts as success, and no address is scanned.
        EXPECT_TRUE(site.DoScan(IScanCycle::ScanFull));
        EXPECT_TRUE(mSite.Calls().empty());
        EXPECT_NE(mLog.Events().find(
                      "DoScan - Scan cancelled, possibly update is occurring or another scan is occurring."),
                  std::string::npos);
        // The error appears only in the "cannot be had" case; when the lock is held elsewhere
        // there is only the event.
        EXPECT_EQ(
            mLog.Errors().find("DoScan - The processing lock is not available: Cannot open the lock file " +
                               run + "/Global.ZEMENGINEPROCESSING.lock: Is a directory") != std::string::npos,
            !held)
            << mLog.Errors();
    }
}

TEST_F(CClientSiteTest, DownloadedConfigurationComesFirstAndIsSaved) {
    // 0 lets the site ask the server for its configuration.
    SWSettingsStore(mStorePath).WriteNumber("UseLocalConfig", 0);
    auto site = MakeSite();
    int downloads = 0;
    ServeConfiguration(*site, downloads);
    ASSERT_TRUE(site->LoadConfiguration());
    EXPECT_EQ(downloads, 1);
    ZEMSiteConfig saved;
    ASSERT_TRUE(saved.Load(ConfigFolder()));
    EXPECT_EQ(saved.SiteName, "From the server");

    // The cycle's stop reaches the download; a download the stop ended sends nobody to the local file.
    CCancelToken stop;
    // The stop is set before loading, so the download sees it at once.
    stop.Cancel();
    bool sawStop = false;
    site->SetConfigDownload([&](ZEMSiteConfig&, bool, bool&, const CCancelToken& cancel) {
        sawStop = cancel.IsCancelled();
        return false;
    });
    // Only errors logged after this point are checked.
    const size_t errorsBefore = mLog.Errors().size();
    EXPECT_FALSE(site->LoadConfiguration(stop));
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(mLog.Errors().substr(errorsBefore), "");

    SWSettingsStore(mStorePath).WriteNumber("UseLocalConfig", 1);
    ASSERT_TRUE(site->LoadConfiguration());
    // The count stays at 1 from the first load.
    EXPECT_EQ(downloads, 1);  // a local-only site never asks
}

// The settings' lock kept by another root process, for a while or for the whole run, never turns a
// local-only site into one that downloads its configuration over the hand-edited file.
TEST_F(CClientSiteTest, ALocalOnlySiteNeverDownloadsWhileTheSettingsLockIsHeld) {
    const std::string file = ConfigFolder() + "ZEMConfig.xml";
    {
        ZEMSiteConfig config;
        ASSERT_TRUE(config.Load(ConfigFolder()));
        config.SiteName = "Edited by hand";
        ASSERT_TRUE(config.SaveToXML(ConfigFolder(), false));
    }
    const std::string edited = ReadAll(file);
    auto site = MakeSite();
    int downloads = 0;
    ServeConfiguration(*site, downloads);
    // A hold of 3 seconds, then one of 10 minutes, so both a short and a long hold are covered.
    for (int holdMs : {3000, 600000}) {
        SCOPED_TRACE(holdMs);
        FileLockHolder holder;
        ASSERT_TRUE(holder.Hold(mStorePath + ".lock", true, holdMs));
        EXPECT_TRUE(site->LoadConfiguration());
        EXPECT_EQ(downloads, 0);
        // The hand-edited name is used and the file is left as it was.
        EXPECT_EQ(site->SiteConfig().SiteName, "Edited by hand");
        EXPECT_EQ(ReadAll(file), edited);
    }
}

// ZEMConfig.xml held by another program (an administrator editing it) is waited for and read; held past the
// wait it is left byte for byte as it is, since it may carry hand-made ranges.
TEST_F(CClientSiteTest, AConfigurationFileHeldByAnotherProgramIsNeverReplaced) {
    const std::string file = ConfigFolder() + "ZEMConfig.xml";
    const std::string bytes = ReadAll(file);
    auto site = MakeSite();
    {
        FileLockHolder editor;
        // A hold of 500 ms ends within the site's wait, so the file is read.
        ASSERT_TRUE(editor.Hold(file, true, 500));
        EXPECT_TRUE(site->LoadConfiguration());
    }
    EXPECT_EQ(site->SiteConfig().SiteName, "Test site");
    EXPECT_EQ(site->SiteConfig().mlngGetIPCount(), 20);
    EXPECT_EQ(ReadAll(file), bytes);

    {
        FileLockHolder editor;
        // A hold of 60 seconds outlasts the wait, so loading fails and the file is not touched.
        ASSERT_TRUE(editor.Hold(file, true, 60000));
        EXPECT_FALSE(site->LoadConfiguration());
        EXPECT_EQ(ReadAll(file), bytes);
    }
    EXPECT_EQ(site->SiteConfig().SiteName, "Test site") << "the cycle keeps the configuration it had";
    EXPECT_EQ(site->SiteConfig().mlngGetIPCount(), 20);
    EXPECT_NE(mLog.Errors().find("The configuration file is in use by another program"), std::string::npos);

    // A changed configuration from the server is not saved over it either.
    SWSettingsStore(mStorePath).WriteNumber("UseLocalConfig", 0);
    site->SetConfigDownload([](ZEMSiteConfig& config, bool, bool& changed, const CCancelToken&) {
        changed = true;
        config.SiteName = "From the server";
        return true;
    });
    {
        FileLockHolder editor;
        ASSERT_TRUE(editor.Hold(file, true, 60000));
        // The server's configuration is taken into memory but not saved while the file is held.
        EXPECT_TRUE(site->LoadConfiguration());
        EXPECT_EQ(ReadAll(file), bytes);
    }
    EXPECT_EQ(site->SiteConfig().SiteName, "From the server");
}

// Cancels from another thread while runs start and end must never reach a schedule that is gone.
TEST_F(CClientSiteTest, CancelRacingTheEndOfRunsIsSafe) {
    auto site = MakeSite(0, 4);
    site->LoadConfiguration();
    std::atomic<bool> stop{false};
    // CancelScan is called continuously while 30 full scans on 4 threads start and end.
    std::thread canceller([&] {
        while (!stop.load()) {
            site->CancelScan();
        }
    });
    for (int i = 0; i < 30; ++i) {
        site->DoScan(IScanCycle::ScanFull);
    }
    stop = true;
    canceller.join();
    // The test passes when no run crashes or hangs; there is nothing else to assert.
    SUCCEED();
}

}  // namespace
