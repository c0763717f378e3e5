#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ZEM/Engine/cycle/CCancelToken.h"
#include "ZEM/Engine/delivery/ZEMServiceCall.h"
#include "ZEM/Engine/results/CScanResults.h"
#include "common/CThread.h"

// Delivers one scan: writes its XML document to a work file, packs it (gzip, Blowfish-CBC, Base64) into an
// upload file in the spool folder and sends every pending upload file there with UploadZEMScanData, oldest
// first. A file leaves the spool only when the server answered "true"; the fourth failed file of a run ends
// the run. The owner calls mblnWriteXML, then Start and Stop(true), then reads mblnSucceeded; one object
// holds the scan's results from the document to the last file sent.
//
// The spool folder is private to the service (0700) and outlives reboots. Every file in it is created
// under a fresh name that no other file holds, and an upload file appears under its final name only when it
// is complete, so neither a crash nor a second delivery can spoil or replace a pending file.
//
// "false" is the server in data maintenance holding uploads for later, unless it took another file in the
// same run: only then does a refusal count against the file. The count of such runs lives in the file's
// name ("ZEM<hex>.tmp.refused<n>.gzip"); the third moves it to the "Rejected" folder beside the spool, so
// that files the server will never take cannot hold back the newer scans. A run whose share of failures is
// all refusals still offers its own scan once, so that such files cannot keep every run from an acceptance.
// Transport failures and other answers leave the file as it is.
class CScanDataUpload : public CThread {
  public:
    static constexpr const char* kOperation = "UploadZEMScanData";
    static constexpr int kFailuresPerRun = 4;
    static constexpr const char* kUploadSuffix = ".gzip";
    static constexpr int kRefusalsToReject = 3;

    struct UploadFile {
        std::string path;
        int64_t lastWriteNs = 0;  // since 1970, UTC
        std::string timeText;     // local short date and time
    };

    // An empty spool folder means DefaultSpoolFolder(); an empty call means ZEMDefaultServiceCall(), which
    // the stop cancels.
    CScanDataUpload(std::string siteKey, CScanResults results, std::string spoolFolder = std::string(),
                    ZEMServiceCall call = nullptr);
    ~CScanDataUpload() override;

    // "Korvane Inc/Dalmoor/2.0/Spool/" under the common application data folder, else under the personal
    // folder; ends in '/'. Empty when neither exists.
    static std::string DefaultSpoolFolder();
    // Removes the work and partial files of deliveries that were killed ("ZEM*.tmp", "ZEM*.part"), whatever
    // their age. Only for a holder of the processing lock: every delivery runs under it, so none is in
    // progress then. The folder ends in '/'.
    static void RemoveWorkFilesOfKilledRuns(const std::string& spoolFolder);
    // "Rejected/" beside the spool folder (which ends in '/').
    static std::string RejectedFolder(const std::string& spoolFolder);

    // Writes the scan document to the path, or (empty path) to a new work file in the spool folder. A
    // document that could not be written whole is deleted. Call before Start.
    bool mblnWriteXML(const std::string& path, bool hideAddresses);

    // Takes a scan document written elsewhere in place of mblnWriteXML; like the work file, it is removed at
    // the end of Run. False when it is not a regular file.
    bool mblnUseDocument(const std::string& path);
    // The scan document of this delivery; empty before mblnWriteXML or mblnUseDocument succeeded.
    const std::string& ExportPath() const { return mstrExportPath; }
    const CScanResults& Results() const { return mResults; }

    // The key and the call the files are sent with, when the delivery learns them only after the document
    // was written; an empty call keeps the one given at construction. Call before Start.
    void SetSender(std::string siteKey, ZEMServiceCall call);
    // The service's stop. What the scan found still goes out, also over a slow link (a TLS handshake, a
    // proxy script): the sending goes on for kStopGrace after the stop (or after the sending began, when the
    // stop came first), then the call in progress is cancelled and the files left wait in the spool, so a
    // peer that trickles its answer cannot hold the stop. None by default. Call before Start; the token
    // outlives the run.
    static constexpr std::chrono::milliseconds kStopGrace{5000};
    void SetStop(const CCancelToken* stop) { mpStop.store(stop); }
    // In place of Start: packs the document into the spool, where it waits with the files already pending,
    // sends nothing and removes the document. False when it could not be packed.
    bool mblnSpoolOnly();

    // True when this scan's own upload file was accepted. Older files accepted in the same run do not
    // count: they carry other scans.
    bool mblnSucceeded() const { return mblnThisScanAccepted.load(); }
    // Files the server accepted in this run, this scan's included.
    int mintAcceptedFiles() const { return mintAccepted.load(); }

    // Every "*.gzip" file of the folder, oldest first. Always true.
    bool mblnGetUploadFiles(const std::string& folder, std::vector<UploadFile>& files) const;
    // Sends one upload file; true when the server stored it. An empty file is deleted.
    bool mblnUploadFile(const std::string& path);
    static bool CompareFileTimes(const UploadFile& a, const UploadFile& b);

    // The operation's parameter for one file; every text escaped.
    static std::string mstrUploadParameter(const std::string& siteKey, const std::string& version,
                                           const std::string& data);
    // Packs the document into a new upload file of the folder. Nothing pending is touched, also on failure.
    static bool mblnPack(const std::string& documentPath, const std::string& folder, std::string& uploadPath,
                         std::string& errorText);
    // Creates the folder when missing (parents 0755, the folder 0700) and checks it is ours alone.
    static bool mblnPrepareSpoolFolder(const std::string& folder, std::string& errorText);

  protected:
    // Stop(true) only waits: a delivery, once started, runs until its end or the stop given by SetStop.
    int Run() override;

  private:
    enum class Outcome { Stored, Refused, Failed, Stopped };

    // mblnUploadFile, telling a definite refusal ("false") and a call the stop ended from every other
    // failure.
    Outcome mUpload(const std::string& path);
    // One file of the run with its lines; a stored file is deleted and counted.
    Outcome mSend(const UploadFile& file, const std::string& uploadPath);
    // Sends the files in turn until the run's share of failures or the stop; the paths answered "false".
    std::vector<std::string> mSendPending(const std::vector<UploadFile>& files,
                                          const std::string& uploadPath);
    // Counts one more refusing run in the file's name, or moves the file to the rejected folder.
    void mNoteRefusal(const std::string& path) const;
    // Work and partial files that a killed delivery left behind.
    void mRemoveLeftovers() const;
    bool mblnStopped() const;

    std::atomic<bool> mblnThisScanAccepted{false};
    std::atomic<int> mintAccepted{0};
    CScanResults mResults;
    std::string mstrExportPath;
    std::string mstrSiteKey;
    std::string mstrSpoolFolder;  // ends in '/'
    ZEMServiceCall mCall;
    std::atomic<const CCancelToken*> mpStop{nullptr};
    // When the stop ends the sending, in steady-clock ticks; the largest value while no stop came.
    std::atomic<std::chrono::steady_clock::rep> mStopDeadline{
        std::numeric_limits<std::chrono::steady_clock::rep>::max()};
};
