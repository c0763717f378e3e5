#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScanEngine/IScanProgress.h"
#include "ZEM/Engine/config/ZEMLocalConfig.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/cycle/CScheduleThread.h"
#include "ZEM/Engine/cycle/IScanCycle.h"
#include "ZEM/Engine/cycle/IScanThreadEngine.h"
#include "ZEM/Engine/delivery/IScanDelivery.h"
#include "ZEM/Engine/localdevices/IKRDataObject.h"
#include "ZEM/Engine/results/CScanDevice.h"
#include "ZEM/Engine/results/CScanResults.h"
#include "platform/SWFileReplacement.h"

// One scan cycle of the collection service: the site configuration, the processing lock, the address list
// (full or quick), the run with its reports, and at the end the scan date, the scan document and its
// delivery. The worker thread calls LoadConfiguration and DoScan; the schedule and scan threads call the
// IScanProgress operations.
class CClientSite : public IScanCycle, public IScanProgress {
  public:
    static constexpr uint32_t kProcessingLockWaitMs = 10000;
    static constexpr const char* kLastScannedFile = "LastScanned.dat";
    // A full scan writes the list as "LastScanned.dat.new<6 characters>" and renames it when the run ends.
    static constexpr const char* kLastScannedWorkSuffix = ".new";
    // Seconds the print-tracking product's query may run; missing or 0: KRQueryLimits' default.
    static constexpr const char* kLocalDatabaseTimeLimit = "LocalDatabaseTimeLimit";
    static constexpr uint32_t kMaxLocalDatabaseTimeLimit = 3600;

    // Removes the lists that killed full scans left in the folder (ending in '/'); they hold communities.
    // Only for a holder of the processing lock: every run writes its list under it.
    static void RemoveListsOfKilledRuns(const std::string& configFolder);

    struct Settings {
        std::string configFolder;                       // ends in '/'
        std::function<ZEMLocalConfig()> localSettings;  // the store's values as last loaded; none: read now
        std::function<int()> commandLineMode;           // 1 for a one-shot "Quick" run; none: 0
        std::string objectsFolder;                      // of the processing lock; empty: the platform's
        uint32_t lockWaitMs = kProcessingLockWaitMs;
        ScanThreadEngineFactory engineFactory;  // none: the product's engine
        int scanThreadCount = CScheduleThread::kScanThreadCount;
    };

    // Loads a configuration from the management server into the record; true when loaded. changed is set
    // once the answer held a site. The cancel ends the call.
    using ConfigDownload = std::function<bool(ZEMSiteConfig& config, bool useLocalSNMPv3, bool& changed,
                                              const CCancelToken& cancel)>;
    // The print-tracking product's printers, filtered; false on a failure.
    using LocalDevicesSource =
        std::function<bool(const std::string& filter, std::vector<CScanDevice>& devices)>;

    explicit CClientSite(Settings settings);
    ~CClientSite() override;

    CClientSite(const CClientSite&) = delete;
    CClientSite& operator=(const CClientSite&) = delete;

    // The seams of the server's side and the print-tracking product; each may stay unset (the print-tracking
    // product is then read through CKRDXConnector).
    void SetConfigDownload(ConfigDownload download) { mDownload = std::move(download); }
    void SetDelivery(std::unique_ptr<IScanDelivery> delivery) { mpDelivery = std::move(delivery); }
    void SetLocalDevicesSource(LocalDevicesSource source) { mLocalDevices = std::move(source); }

    // IScanCycle
    int32_t FullScanInterval() const override { return mConfig.FullScanInterval; }
    int32_t QuickScanInterval() const override { return mConfig.QuickScanInterval; }
    std::string LastModified() const override { return mConfig.LastModified; }
    bool LoadConfiguration(const CCancelToken& cancel) override;
    bool DoScan(int scanType, const CCancelToken& cancel) override;

    bool LoadConfiguration();
    // Always true: a skipped cycle is not a failure.
    bool DoScan(int scanType);
    // Asks a run in progress to end, as the cycle's token does; safe from any thread, also while the run is
    // ending. Without a run it does nothing.
    void CancelScan();

    // IScanProgress
    void ScanStarted() override;
    void IPStarted(const std::string& address) override;
    void ScanProgress(const std::string& address, int progress, const std::string& text, int value) override;
    void IPDone(const std::string& address, const CKRLuaScannedDevices* devices) override;
    void Error(const std::string& address, const std::string& text) override;
    void IPCancelled(const std::string& address) override;
    void ScanCompleted() override;

    const ZEMSiteConfig& SiteConfig() const { return mConfig; }
    // Copies, for the owner between runs.
    CScanResults Results() const;
    std::vector<CScanDevice> QuickList() const { return mQuickList; }
    // The scan document of the last delivery; it is the delivery's from then on.
    std::string LastDocumentPath() const;

    // Where the scan documents and upload files wait: the private spool folder of CScanDataUpload, which
    // outlives reboots.
    static std::string UploadFolder();

  private:
    bool mblnDownloadConfig(bool& changed, const CCancelToken& cancel);
    bool mblnLoadConfigFromDisk(bool& changed);
    bool mblnAutogenerateConfig();
    bool mblnLoadLastScanned();
    bool mblnSaveLastScanDate(double date);
    // Appends the device to the new list; false once a record could not be written.
    bool mblnWriteLastScanned(const CScanDevice& device);
    bool mblnGetLocalDevices();
    KRQueryLimits mLocalQueryLimits() const;
    void DeliverScanData();
    void UploadScanData();
    bool mblnRunCancelled() const;

    ZEMLocalConfig mLocalSettings() const;
    int mintCommandLineMode() const;

    Settings mSettings;
    ConfigDownload mDownload;
    std::unique_ptr<IScanDelivery> mpDelivery;
    LocalDevicesSource mLocalDevices;

    ZEMSiteConfig mConfig;
    std::vector<CScanDevice> mQuickList;
    int mintScanType = CScanResults::ScanTypeFull;
    bool mblnUseLocalConfig = false;  // of the run in progress

    mutable std::mutex mScheduleLock;  // the run's schedule and token between the run's owner and a cancel
    std::unique_ptr<CScheduleThread> mpSchedule;
    CCancelToken* mpRunCancel = nullptr;  // the run's stop, on DoScan's stack while the run goes

    mutable std::mutex mLock;  // the results, LastScanned.dat and the errors flag
    CScanResults mResults;
    std::unique_ptr<SWFileReplacement> mpLastScanned;  // the full scan's new list, until it ends
    bool mblnLastScannedFailed = false;
    bool mblnErrors = false;
    std::string mstrLastDocument;
};
