/*
 * Runs one site's scan cycle. LoadConfiguration fills mConfig from the download hook, or reads the
 * folder's file and generates it when it is missing. DoScan holds the processing lock, picks a
 * quick or full device list and runs a CScheduleThread, which reports back through ScanStarted,
 * IPStarted, IPDone, Error and ScanCompleted. Those callbacks fill mResults under mLock and, on a
 * full run, stream each added device into a replacement LastScanned file that is committed at the
 * end. ScanCompleted adds local devices, saves the scan date and delivers the document.
 * mScheduleLock guards the running schedule and the run's token, which lives on DoScan's stack.
 */
#include "ZEM/Engine/cycle/CClientSite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <sstream>

#include "ZEM/Engine/delivery/CScanDataUpload.h"
#include "ZEM/Engine/localdevices/CKRDXConnector.h"
#include "ZEM/Engine/results/COleDate.h"
#include "common/CProcessingLock.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFileOps.h"

CClientSite::CClientSite(Settings settings) : mSettings(std::move(settings)) {}

// The current run is cancelled first so it ends promptly. The schedule is taken out under
// mScheduleLock but stopped outside it, because Stop(true) waits for callbacks such as
// ScanCompleted, which take mScheduleLock themselves.
CClientSite::~CClientSite() {
    std::unique_ptr<CScheduleThread> schedule;
    {
        std::lock_guard<std::mutex> guard(mScheduleLock);
        if (mpRunCancel) {
            mpRunCancel->Cancel();
        }
        schedule = std::move(mpSchedule);
    }
    if (schedule) {
        schedule->Stop(true);
    }
}

// When no localSettings hook is set, a fresh ZEMLocalConfig is loaded on every call, so each
// caller sees the values stored at that moment.
ZEMLocalConfig CClientSite::mLocalSettings() const {
    if (mSettings.localSettings) {
        return mSettings.localSettings();
    }
    ZEMLocalConfig local;
    local.Load();
    return local;
}

// Without a hook the mode is 0, so a quick scan takes its list from the results in memory rather
// than from the last scanned file.
int CClientSite::mintCommandLineMode() const {
    return mSettings.commandLineMode ? mSettings.commandLineMode() : 0;
}

// Returns a copy taken under mLock, so the quick list and the upload work on a snapshot that later
// callbacks do not change.
CScanResults CClientSite::Results() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mResults;
}

std::string CClientSite::LastDocumentPath() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mstrLastDocument;
}

// --- configuration ------------------------------------------------------------------------------------

bool CClientSite::LoadConfiguration() {
    // Nobody can cancel this token, so this overload behaves as a load that cannot be interrupted.
    CCancelToken never;
    return LoadConfiguration(never);
}

bool CClientSite::LoadConfiguration(const CCancelToken& cancel) {
    LogEvent("%s", LOGLEVEL_PROGRESS,
             "ClientSite::LoadConfiguration - Attempting to load the configuration file.");
    // Order: a download unless local config is forced, then the file on disk when nothing was
    // downloaded. A successful load that changed the configuration is written back to the folder.
    const ZEMLocalConfig local = mLocalSettings();
    bool loaded = false;
    bool changed = false;
    try {
        if (local.UseLocalConfig) {
            LogEvent("%s", LOGLEVEL_PROGRESS,
                     "CClientSite::LoadConfiguration - Using local config only. "
                     "A configuration file will not be requested from the server.");
        } else {
            LogEvent("%s", LOGLEVEL_PROGRESS,
                     "CClientSite::LoadConfiguration - Not using local configuration, "
                     "try downloading new configuration.");
            loaded = mblnDownloadConfig(changed, cancel);
        }
        // A download ended by a stop returns at once, with no fallback to disk and without the
        // general error line below.
        if (!loaded && cancel.IsCancelled()) {
            return false;  // the stop ended the download; its line says so
        }
        if (!loaded) {
            loaded = mblnLoadConfigFromDisk(changed);
        }
    } catch (const std::exception&) {
        LogError("%s",
                 "ClientSite::LoadConfiguration - "
                 "Caught an exception while attempting to load the xml configuration file.");
        loaded = false;
    }
    if (!loaded) {
        LogError("%s",
                 "ClientSite::LoadConfiguration - An error occurred while loading the configuration file.");
        return false;
    }
    if (changed) {
        mConfig.SaveToXML(mSettings.configFolder, !local.UseLocalSNMPv3);
    }
    return true;
}

// The download from the management server plugs in here. Until it is set, nothing is downloaded and the
// local file is used.
bool CClientSite::mblnDownloadConfig(bool& changed, const CCancelToken& cancel) {
    // changed is reset first, so with no download hook the caller gets false and false and the
    // disk path decides.
    changed = false;
    if (!mDownload) {
        return false;
    }
    return mDownload(mConfig, mLocalSettings().UseLocalSNMPv3, changed, cancel);
}

bool CClientSite::mblnLoadConfigFromDisk(bool& changed) {
    changed = false;
    LogEvent("%s", LOGLEVEL_PROGRESS,
             "CClientSite::mblnLoadConfigFromDisk - Attemping to load the ZEM configuration from disk.");
    const std::string path = mSettings.configFolder + ZEMSiteConfig::kFileName;
    // Only a missing file is generated: one that another program holds may carry hand-made ranges, so it
    // is waited for and read, never replaced.
    struct stat info {};
    // Only ENOENT leads to generation. An existing file, or a stat failure for any other reason,
    // goes straight to Load. changed is set so that LoadConfiguration saves the loaded
    // configuration back.
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        changed = true;
        if (!mblnAutogenerateConfig()) {
            return false;
        }
    }
    // After generation, Load reads back the file that mblnAutogenerateConfig just saved.
    if (mConfig.Load(mSettings.configFolder)) {
        return true;
    }
    // FileBusy only explains the failure; false is still returned, and LoadConfiguration logs its
    // general error.
    if (mConfig.FileBusy()) {
        LogError("%s",
                 "CClientSite::mblnLoadConfigFromDisk - The configuration file is in use by another program; "
                 "it is left as it is and this cycle keeps the configuration it had.");
    }
    return false;
}

bool CClientSite::mblnAutogenerateConfig() {
    bool result = false;
    if (mConfig.mblnGenerateDefaultScanRange()) {
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "CClientSite::mblnAutogenerateConfig - Successfully auto-generated the scan ranges.");
        mConfig.SiteType = false;
        result = mConfig.SaveToXML(mSettings.configFolder, true);
    } else {
        LogError("%s", "CClientSite::mblnAutogenerateConfig - Could not auto-detect the scan range.");
    }
    // result stays false when detection fails, so that failure logs both the detection line and
    // the general failure line.
    if (result) {
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "CClientSite::mblnAutogenerateConfig - Successfully auto-generated an ZEM configuration.");
    } else {
        LogError("%s", "CClientSite::mblnAutogenerateConfig - Failed to auto-generate an ZEM configuration.");
    }
    return result;
}

// --- the run ------------------------------------------------------------------------------------------

bool CClientSite::DoScan(int scanType) {
    CCancelToken never;
    return DoScan(scanType, never);
}

bool CClientSite::DoScan(int scanType, const CCancelToken& cancel) {
    // A full scan empties LastScanned.dat when it starts: a stop that came first must not cost that list.
    if (cancel.IsCancelled()) {
        LogEvent("%s", LOGLEVEL_PROGRESS, "DoScan - Scan cancelled before it began.");
        return true;
    }
    // The lock in the objects folder keeps two scans, or a scan and an update, from overlapping. A
    // time-out still returns true, so the caller treats it as a skipped cycle rather than a
    // failure.
    CProcessingLock processing(mSettings.objectsFolder);
    if (!processing.Lock(mSettings.lockWaitMs)) {
        if (processing.HasFailed()) {
            LogError("DoScan - The processing lock is not available: %s", processing.LastError().c_str());
        }
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "DoScan - Scan cancelled, possibly update is occurring or another scan is occurring.");
        return true;
    }
    if (cancel.IsCancelled()) {  // the stop came while we waited for the lock
        LogEvent("%s", LOGLEVEL_PROGRESS, "DoScan - Scan cancelled before it began.");
        return true;
    }
    // Any scanType other than ScanQuick is full. For example, if the last results held 12 devices,
    // a quick scan counts 12. If they held none, count becomes the configured IP count and the
    // type becomes full.
    int type = scanType == ScanQuick ? CScanResults::ScanTypeQuick : CScanResults::ScanTypeFull;
    int64_t count = 0;
    mQuickList.clear();
    if (type == CScanResults::ScanTypeQuick) {
        // In mode 1 the list comes from the last scanned file. A read failure leaves it empty,
        // which forces a full scan.
        if (mintCommandLineMode() == 1) {
            mblnLoadLastScanned();
        } else {
            mQuickList = Results().Devices;
        }
        if (!mQuickList.empty()) {
            count = static_cast<int64_t>(mQuickList.size());
        } else {
            count = mConfig.mlngGetIPCount();
            type = CScanResults::ScanTypeFull;
            LogEvent("%s", LOGLEVEL_PROGRESS,
                     "Scan type switched from quick to full as no devices were found in last scan.");
        }
    } else {
        count = mConfig.mlngGetIPCount();
    }
    mintScanType = type;
    LogEvent("%lld devices to be scanned", LOGLEVEL_PROGRESS, static_cast<long long>(count));

    // A schedule already present means another DoScan on this object is running. This call then
    // skips the run but still unlocks. A run is also skipped when there is nothing to scan and no
    // local devices are wanted.
    bool runInProgress;
    {
        std::lock_guard<std::mutex> guard(mScheduleLock);
        runInProgress = mpSchedule != nullptr;
    }
    if ((count > 0 || mConfig.ScanLocalDevices) && !runInProgress) {
        // Captured here so that ScanStarted can record it in the results.
        mblnUseLocalConfig = mLocalSettings().UseLocalConfig;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mResults.Init(mConfig, type);
        }
        // The run's own stop: the caller's token passed on, or CancelScan. A stop that came already holds.
        CCancelToken runCancel;
        // If the caller's stop has already come, OnCancel runs the forwarder at once, so runCancel
        // starts cancelled. passOn is declared after runCancel, so it is destroyed first,
        // unregistering (and waiting for a running forward) before runCancel dies.
        CCancelToken::Registration passOn = cancel.OnCancel([&runCancel] { runCancel.Cancel(); });
        auto schedule = std::make_unique<CScheduleThread>(mSettings.engineFactory, mSettings.scanThreadCount);
        CScheduleThread* run = schedule.get();
        {
            std::lock_guard<std::mutex> guard(mScheduleLock);
            mpSchedule = std::move(schedule);
            // mpRunCancel points at this stack object, so it must be cleared before DoScan
            // returns, which happens below.
            mpRunCancel = &runCancel;
        }
        // Only a quick run gets the list. When StartScan fails there is nothing to wait for, and
        // the schedule is simply destroyed below.
        if (run->StartScan(mConfig, this, runCancel,
                           type == CScanResults::ScanTypeQuick ? &mQuickList : nullptr)) {
            run->Stop(true);  // waits for the end of the run, delivery included
        }
        // The schedule is moved out under the lock and destroyed after the lock is released, so
        // its destructor never runs while mScheduleLock is held.
        std::unique_ptr<CScheduleThread> finished;
        {
            std::lock_guard<std::mutex> guard(mScheduleLock);
            finished = std::move(mpSchedule);
            mpRunCancel = nullptr;
        }
        finished.reset();
    }
    // Returns true whether the run happened or was skipped.
    processing.Unlock();
    return true;
}

// Reaches only a run that is registered right now. A call between runs is lost, unlike the
// caller's token, which remembers a stop.
void CClientSite::CancelScan() {
    std::lock_guard<std::mutex> guard(mScheduleLock);
    if (mpRunCancel) {
        mpRunCancel->Cancel();
    }
}

// False when no run is registered.
bool CClientSite::mblnRunCancelled() const {
    std::lock_guard<std::mutex> guard(mScheduleLock);
    return mpRunCancel && mpRunCancel->IsCancelled();
}

void CClientSite::RemoveListsOfKilledRuns(const std::string& configFolder) {
    // Deletes regular files named as the prefix followed by exactly six more characters. For
    // example, a 20-character prefix matches only 26-character names. unlink failures are ignored.
    const std::string prefix = std::string(kLastScannedFile) + kLastScannedWorkSuffix;
    SWFileOps::ListFilter files;
    files.regularFilesOnly = true;
    std::vector<std::string> names;
    std::string ignored;  // a folder that cannot be read now is cleared at a later start
    SWFileOps::ListFolder(configFolder, files, names, ignored);
    for (const std::string& name : names) {
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
            unlink((configFolder + name).c_str());
        }
    }
}

// A read failure returns false with an empty list.
bool CClientSite::mblnLoadLastScanned() {
    mQuickList.clear();
    std::string bytes;
    std::string ignored;  // a missing list is an empty one
    if (!SWFileOps::ReadFile(mSettings.configFolder + kLastScannedFile, bytes, ignored)) {
        return false;
    }
    std::istringstream file(std::move(bytes));
    mQuickList = CScanDevice::ReadLastScannedList(file);
    LogEvent("Loaded %d devices from the last scanned file.", LOGLEVEL_PROGRESS,
             static_cast<int>(mQuickList.size()));
    return true;
}

// Called from IPDone under mLock, with mpLastScanned set. After one failure the flag stays set for
// the rest of the run, so later devices are not written and ScanCompleted does not commit.
bool CClientSite::mblnWriteLastScanned(const CScanDevice& device) {
    std::ostringstream record;
    std::string ignored;  // the caller says it
    if (mblnLastScannedFailed || !device.WriteLastScanned(record) ||
        !SWFileOps::WriteAll(mpLastScanned->Descriptor(), record.str(), ignored)) {
        mblnLastScannedFailed = true;  // a list with a hole must not replace the whole one
        return false;
    }
    return true;
}

// --- reports of the run -------------------------------------------------------------------------------

void CClientSite::ScanStarted() {
    // Per-run state is reset under mLock. The work file for the list is made only on a full run.
    LogEvent("%s", LOGLEVEL_PROGRESS, "Scanning...");
    std::lock_guard<std::mutex> guard(mLock);
    mblnErrors = false;
    mResults.ScanStart = COleDate::NowUtc();
    mResults.ScanEnd = 0;
    mResults.IPsScanned = 0;
    mResults.UsedLocalConfig = mblnUseLocalConfig ? 1 : 0;
    if (mintScanType == CScanResults::ScanTypeFull) {
        // The list is written beside the old one and replaces it when the run ends, unless a stop ended it
        // before it found anything: a stop must not cost the list a later quick scan needs. Root-only: the
        // records hold communities.
        auto list = std::make_unique<SWFileReplacement>(mSettings.configFolder + kLastScannedFile);
        std::string ignored;  // the line below says it
        mblnLastScannedFailed = false;
        // The work file is created with mode 0600. On failure mpLastScanned is null, so IPDone
        // writes nothing and ScanCompleted has nothing to commit, leaving the old list in place.
        if (list->Create(0600, ignored, kLastScannedWorkSuffix)) {
            mpLastScanned = std::move(list);
        } else {
            mpLastScanned.reset();
            LogError("%s", "Failed to open last scanned file for write.");
        }
    }
}

void CClientSite::IPStarted(const std::string& /*address*/) {
    mResults.IncrementIPsScanned();
}

void CClientSite::ScanProgress(const std::string& /*address*/, int /*progress*/, const std::string& /*text*/,
                               int /*value*/) {}

void CClientSite::IPCancelled(const std::string& /*address*/) {}

// A null devices pointer means the address failed; it is logged but does not set mblnErrors. Only
// devices the results accept are appended to the last scanned list, so the list matches the result
// set.
void CClientSite::IPDone(const std::string& address, const CKRLuaScannedDevices* devices) {
    std::lock_guard<std::mutex> guard(mLock);
    if (!devices) {
        LogError("CClientSite::IPDone - Failed to scan the device(s) at the following IP address: %s",
                 address.c_str());
        return;
    }
    for (const CKRLuaScannedDevice& record : devices->Devices) {
        CScanDevice device(record);
        if (mResults.AddDeviceToResult(device)) {
            if (mpLastScanned && !mblnWriteLastScanned(device)) {
                LogError("CClientSite::IPDone - Could not write %s to the last scanned file.",
                         address.c_str());
            }
            LogEvent(
                "CClientSite::IPDone - "
                "Successfully completed scanning the device at the following IP address: %s (%s)",
                LOGLEVEL_PROGRESS, address.c_str(), device.PrinterKey.c_str());
        } else {
            LogError(
                "CClientSite::IPDone - Failed to add the device at the following IP address: "
                "%s (%s) to the result set.",
                address.c_str(), device.PrinterKey.c_str());
        }
    }
}

// Empty text is ignored. Otherwise mblnErrors is set, which ScanCompleted reports and which
// suppresses the "no valid devices" line.
void CClientSite::Error(const std::string& address, const std::string& text) {
    std::lock_guard<std::mutex> guard(mLock);
    if (text.empty()) {
        return;
    }
    LogError("%s", (address + " - " + text).c_str());
    mblnErrors = true;
}

void CClientSite::ScanCompleted() {
    size_t deviceCount;
    bool errors;
    double date;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mpLastScanned) {
            // Not committed, the new list goes with the object.
            std::unique_ptr<SWFileReplacement> list = std::move(mpLastScanned);
            std::string ignored;  // the line below says it
            // mblnRunCancelled takes mScheduleLock while mLock is held. A cancelled run that found
            // nothing drops the work file, so the previous list survives.
            if (mblnRunCancelled() && mResults.Devices.empty()) {
                LogEvent("%s", LOGLEVEL_PROGRESS,
                         "CClientSite::ScanCompleted - The scan was cancelled before it found a device; "
                         "the last scanned list is kept.");
            } else if (mblnLastScannedFailed || !list->Commit(ignored)) {
                LogError("%s", "CClientSite::ScanCompleted - Failed to write the last scanned file.");
            }
        }
    }
    // Runs outside mLock because the database query can take long; mblnGetLocalDevices locks only
    // to add the devices it found.
    if (mConfig.ScanLocalDevices) {
        LogEvent(
            "%s", LOGLEVEL_PROGRESS,
            mblnGetLocalDevices() ? "Successfully scanned local devices." : "Failed to scan local devices.");
    }
    {
        std::lock_guard<std::mutex> guard(mLock);
        deviceCount = mResults.Devices.size();
        errors = mblnErrors;
        // ScanEnd is stamped only when there are devices. The date is read in the same locked
        // section so it matches.
        if (deviceCount > 0) {
            mResults.ScanEnd = COleDate::NowUtc();
        }
        date = mResults.Date;
    }
    // Delivery happens only with at least one device. With no devices and no errors, the "no valid
    // devices" line is logged instead.
    if (deviceCount > 0) {
        LogEvent("Successfully scanned %d devices.", LOGLEVEL_PROGRESS, static_cast<int>(deviceCount));
        // The date only tells the administrator when the last scan was; the scan itself is worth sending.
        if (!mblnSaveLastScanDate(date)) {
            LogError("%s",
                     "CClientSite::ScanCompleted - LastScanDate could not be written; "
                     "the scan is delivered anyway.");
        }
        DeliverScanData();
    } else if (!errors) {
        LogError("%s", "No valid devices were found during your scan.");
    }
    if (errors) {
        LogError("%s", "Errors occurred during your scan.");
    }
}

bool CClientSite::mblnGetLocalDevices() {
    std::vector<CScanDevice> devices;
    try {
        // The mLocalDevices hook, when set, replaces the database connector. An empty result still
        // counts as success.
        if (mLocalDevices) {
            if (!mLocalDevices(mConfig.LocalFilter, devices)) {
                return false;
            }
        } else {
            CKRDXConnector connector(nullptr, mSettings.objectsFolder);
            connector.SetQueryLimits(mLocalQueryLimits());
            if (!connector.DoScan(mConfig.LocalFilter)) {
                return false;
            }
            devices = connector.GetDevices();
        }
    } catch (const std::exception&) {
        LogError("%s", "CClientSite::mblnGetLocalDevices - An error occurred while scanning local devices.");
        return false;
    }
    if (devices.empty()) {
        LogEvent("%s", LOGLEVEL_PROGRESS, "No local devices were found in the Korvane database.");
        return true;
    }
    LogEvent("Successfully scanned %d local printers.", LOGLEVEL_PROGRESS, static_cast<int>(devices.size()));
    std::lock_guard<std::mutex> guard(mLock);
    // The return of AddDeviceToResult is ignored here, and local devices never go into the last
    // scanned list.
    for (CScanDevice& device : devices) {
        mResults.AddDeviceToResult(device);
    }
    return true;
}

// The print-tracking query ends with the run's stop, and at its time limit: "LocalDatabaseTimeLimit" in
// seconds when set above 0, at most an hour.
KRQueryLimits CClientSite::mLocalQueryLimits() const {
    KRQueryLimits limits;
    {
        std::lock_guard<std::mutex> guard(mScheduleLock);
        // This copies the pointer, so the database query stops on the same token as the run.
        limits.cancel = mpRunCancel;  // lives on DoScan's stack until the run has ended
    }
    // timeLimit is set only when the bounded read yields a value between 1 and
    // kMaxLocalDatabaseTimeLimit; otherwise KRQueryLimits keeps its default. For example, a stored
    // 120 gives a two-minute limit.
    if (const std::optional<uint32_t> seconds =
            SWRegistryHelpers(mLocalSettings().StorePath())
                .mReadBoundedDWORD(kLocalDatabaseTimeLimit, 1, kMaxLocalDatabaseTimeLimit)) {
        limits.timeLimit = std::chrono::seconds(*seconds);
    }
    return limits;
}

bool CClientSite::mblnSaveLastScanDate(double date) {
    ZEMLocalConfig local = mLocalSettings();
    // The results date is in UTC and is converted to local time before it is formatted and stored.
    if (!local.SaveLastScanDate(COleDate::FormatDateTime(COleDate::ToLocal(date)))) {
        LogError("CClientSite::mblnSaveLastScanDate - %s", local.LastError().c_str());
        return false;
    }
    return true;
}

// --- delivery -----------------------------------------------------------------------------------------

void CClientSite::DeliverScanData() {
    LogEvent("%s", LOGLEVEL_PROGRESS, "Delivering scan data...");
    UploadScanData();
}

void CClientSite::UploadScanData() {
    LogEvent("%s", LOGLEVEL_PROGRESS, "Uploading scans...");
    bool uploaded = false;
    // The scan's one upload: it writes the document into the spool, and the delivery lets it pack and send
    // it. The site key is the delivery's to give.
    CScanDataUpload upload(std::string(), Results(), UploadFolder());
    {
        std::lock_guard<std::mutex> guard(mScheduleLock);
        upload.SetStop(mpRunCancel);  // lives on DoScan's stack until the run, this delivery included, ended
    }
    if (upload.mblnWriteXML(std::string(), mConfig.HideIPAddresses)) {
        const std::string path = upload.ExportPath();
        {
            std::lock_guard<std::mutex> guard(mLock);
            // The document path is recorded as soon as the XML is written, even if delivery later
            // fails.
            mstrLastDocument = path;
        }
        if (mpDelivery) {
            uploaded = mpDelivery->Deliver(upload);
        } else {
            LogEvent("CClientSite::UploadScanData - No delivery is set up; the scan document stays at %s.",
                     LOGLEVEL_PROGRESS, path.c_str());
        }
    }
    // uploaded stays false when the XML could not be written, when no delivery is set, or when
    // Deliver fails.
    if (uploaded) {
        LogEvent("Successfully uploaded %d devices.", LOGLEVEL_PROGRESS,
                 static_cast<int>(upload.Results().Devices.size()));
    } else {
        LogEvent("%s", LOGLEVEL_PROGRESS, "Could not upload devices. Check error logs for more information.");
    }
}

std::string CClientSite::UploadFolder() {
    return CScanDataUpload::DefaultSpoolFolder();
}
