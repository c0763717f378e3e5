/*
 * Delivers one scan by turning its XML document into an enciphered upload file in a private spool
 * folder, then sending every pending upload file, oldest first, through the injected service call.
 * The document comes from mblnWriteXML or mblnUseDocument before the thread starts. Run prepares
 * the folder, sweeps old work files, packs the document with mblnPack, lists the spool with
 * mblnGetUploadFiles and hands the list to mSendPending, which drives mSend and mUpload for each
 * file. A stored file is unlinked and counted in mintAccepted; mNoteRefusal counts refusals in the
 * file name, and only in a run that stored something. mStopDeadline, set by the stop token's
 * callback, is the shared state every step checks through mblnStopped.
 */
#include "ZEM/Engine/delivery/CScanDataUpload.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <utility>

#include "ZEM/Engine/results/CScanXMLExporter.h"
#include "common/CZEMWebServiceCall.h"
#include "common/FileUtils.h"
#include "common/SWCipher.h"
#include "common/SWCipherKeys.h"
#include "common/SWProgramLog.h"
#include "platform/SWFileDescriptor.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace {

constexpr const char* kPrefix = "ZEM";
constexpr const char* kWorkSuffix = ".tmp";
constexpr const char* kPartSuffix = ".part";
// An upload name ends in ".tmp.gzip", so it ends in the ".gzip" suffix the sender lists but not in
// ".tmp", which keeps RemoveWorkFiles from deleting a pending upload.
constexpr const char* kUploadName = ".tmp.gzip";
// Inserted before the upload suffix, with the count of refusing runs after it, as in
// ZEM1a.tmp.refused2.gzip.
constexpr const char* kRefusedMark = ".refused";
// A work or partial file this old belongs to no delivery in progress: a delivery writes its document and
// packs it within seconds, and deliveries never overlap (the processing lock).
constexpr int64_t kLeftoverAgeSeconds = 3600;

// Makes a new name in the folder last across a crash; the change is done already, so a failure is ignored.
void SyncFolder(const std::string& folder) {
    std::string ignored;
    SWFileOps::SyncFolder(folder, ignored);
}

// The regular files of the folder whose names end in the suffix, in any case. A folder that cannot be read
// holds none now; what it holds is found at a later delivery.
std::vector<std::string> FilesEndingIn(const std::string& folder, const char* suffix) {
    const SWFileOps::ListFilter filter{
        .suffix = suffix, .suffixAnyCase = true, .suffixAloneCounts = true, .regularFilesOnly = true};
    std::vector<std::string> names;
    std::string ignored;
    SWFileOps::ListFolder(folder, filter, names, ignored);
    return names;
}

// Splits an upload file name into its first name, the runs that refused it and its ".gzip" suffix as
// written.
int SplitUploadName(const std::string& name, std::string& stem, std::string& suffix) {
    // Callers pass names ending in the upload suffix in any case; the suffix is cut by length, so
    // `suffix` keeps its case as written.
    const size_t suffixLength = std::strlen(CScanDataUpload::kUploadSuffix);
    stem = name.substr(0, name.size() - suffixLength);
    suffix = name.substr(name.size() - suffixLength);
    // Example: "ZEM1a.tmp.refused2.gzip" gives stem "ZEM1a.tmp", suffix ".gzip" and 2;
    // "ZEM1a.tmp.gzip" has no mark and gives 0 with stem "ZEM1a.tmp".
    const size_t mark = stem.rfind(kRefusedMark);
    if (mark == std::string::npos) {
        return 0;
    }
    const std::string digits = stem.substr(mark + std::strlen(kRefusedMark));
    // A mark followed by nothing, by more than three characters or by a non-digit is not a count:
    // 0 is returned and the stem keeps the mark text, so stoi never sees more than "999" and
    // cannot throw.
    if (digits.empty() || digits.size() > 3 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return 0;
    }
    stem.resize(mark);
    return std::stoi(digits);
}

// Renames without ever replacing a file at the target.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE, renameat2 fails with EEXIST instead of overwriting, so a file that
    // already holds the target name is never lost.
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

int64_t ModifiedNs(const struct stat& info) {
    // Example: 2 s and 5 ns give 2000000005; an int64 holds nanoseconds for about 292 years from
    // 1970, so real file times do not overflow.
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The local short date and time of a file time.
std::string TimeText(const struct stat& info) {
    time_t seconds = info.st_mtim.tv_sec;
    struct tm local {};
    char text[64] = {};
    // %x and %X are the locale's date and time; a time that cannot be converted, or a text over 63
    // characters, gives an empty string instead of partial text.
    if (localtime_r(&seconds, &local) == nullptr || std::strftime(text, sizeof(text), "%x %X", &local) == 0) {
        return std::string();
    }
    return text;
}

// Removes the folder's work and partial files other than `keep` that are at least minAgeSeconds old.
void RemoveWorkFiles(const std::string& folder, const std::string& keep, int64_t minAgeSeconds) {
    // An empty folder means no spool was found; joining names to it would address the current
    // directory.
    if (folder.empty()) {
        return;
    }
    // Wall-clock seconds, because file modification times are wall-clock too.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (const char* suffix : {kWorkSuffix, kPartSuffix}) {
        for (const std::string& name : FilesEndingIn(folder, suffix)) {
            const std::string path = folder + name;
            struct stat info {};
            // Only names starting with the prefix are touched, and lstat with S_ISREG skips links.
            // With minAgeSeconds 0 every match is removed; with 3600, a file written 59 minutes
            // ago stays.
            if (name.rfind(kPrefix, 0) != 0 || path == keep || lstat(path.c_str(), &info) != 0 ||
                !S_ISREG(info.st_mode) || now - static_cast<int64_t>(info.st_mtim.tv_sec) < minAgeSeconds) {
                continue;
            }
            // A failed unlink is ignored; the file is tried again at the next sweep.
            unlink(path.c_str());
        }
    }
}

}  // namespace

// The default call's cancel check reads mStopDeadline through this object, so that call must not
// outlive it.
CScanDataUpload::CScanDataUpload(std::string siteKey, CScanResults results, std::string spoolFolder,
                                 ZEMServiceCall call)
    : CThread("zem-upload"),
      mResults(std::move(results)),
      mstrSiteKey(std::move(siteKey)),
      mstrSpoolFolder(spoolFolder.empty() ? DefaultSpoolFolder() : std::move(spoolFolder)),
      mCall(call ? std::move(call) : ZEMDefaultServiceCall([this] { return mblnStopped(); })) {
    // Every path below is built as folder + name, so the folder must end in '/'. An empty folder
    // stays empty, and Run then refuses it.
    if (!mstrSpoolFolder.empty() && mstrSpoolFolder.back() != '/') {
        mstrSpoolFolder += '/';
    }
}

CScanDataUpload::~CScanDataUpload() {
    // Stop(true) waits for Run to end, so the thread never touches members after they are
    // destroyed.
    Stop(true);
}

std::string CScanDataUpload::DefaultSpoolFolder() {
    // Tried in order: the first special folder the platform resolves holds the "Spool" folder.
    for (int id : {SWFolders::CommonAppData, SWFolders::Personal}) {
        std::string root;
        if (FileUtils::GetSpecialFolderPath(id, root)) {
            return FileUtils::ProductFolderIn(root, "Spool");
        }
    }
    return std::string();
}

std::string CScanDataUpload::RejectedFolder(const std::string& spoolFolder) {
    std::string withoutSlash = spoolFolder;
    while (!withoutSlash.empty() && withoutSlash.back() == '/') {
        withoutSlash.pop_back();
    }
    // Example: "/a/b/Spool/" loses its slash to become "/a/b/Spool", is cut after the last '/' to
    // "/a/b/" and gives "/a/b/Rejected/". A folder with no '/' gives "Rejected/", because npos + 1
    // wraps to 0.
    return withoutSlash.substr(0, withoutSlash.rfind('/') + 1) + "Rejected/";
}

bool CScanDataUpload::mblnPrepareSpoolFolder(const std::string& folder, std::string& errorText) {
    // The trailing '/' is required so that cutting one character below leaves the folder itself.
    if (folder.empty() || folder.back() != '/') {
        errorText = "no spool folder";
        return false;
    }
    // Example: "/a/b/Spool/" gives "/a/b/Spool"; its parents "/a/b/" are created first, with the
    // result of that step not checked.
    std::string withoutSlash = folder.substr(0, folder.size() - 1);
    // Parents stay readable by the other programs; only the spool itself is private.
    FileUtils::CreateDirectoryTree(withoutSlash.substr(0, withoutSlash.rfind('/') + 1));
    return SWFolders::CreatePrivateFolder(withoutSlash, errorText);
}

bool CScanDataUpload::mblnWriteXML(const std::string& path, bool hideAddresses) {
    std::string errorText;
    // An empty path creates a uniquely named 0600 work file in the spool. Its descriptor closes at
    // the end of this block, and the exporter reopens the file by name.
    if (path.empty()) {
        SWFileDescriptor work;
        if (!mblnPrepareSpoolFolder(mstrSpoolFolder, errorText) ||
            !SWFileOps::CreateUniqueFile(mstrSpoolFolder, kPrefix, kWorkSuffix, 0600, work, mstrExportPath,
                                         errorText)) {
            LogError("CScanDataUpload::mblnWriteXML - No work file for the scan data: %s", errorText.c_str());
            return false;
        }
    } else {
        mstrExportPath = path;
    }

    // Stays false unless the open, every device and the close all succeeded.
    bool written = false;
    CScanXMLExporter exporter(mResults);
    if (!exporter.Open(mstrExportPath, hideAddresses, errorText)) {
        LogError("%s", "Could not open file to write out scan data.");
        LogError("CScanDataUpload::mblnWriteXML - %s", errorText.c_str());
    } else {
        written = true;
        for (int index = 0; index < exporter.GetDeviceCount(); ++index) {
            // WriteDevice answers true for a failure.
            if (exporter.WriteDevice(index, errorText)) {
                LogError("CScanDataUpload::mblnWriteXML - %s", errorText.c_str());
                written = false;
                break;
            }
        }
        // A document cut short must not be delivered as if it were the whole scan.
        if (!exporter.Close(errorText) && written) {
            LogError("CScanDataUpload::mblnWriteXML - %s", errorText.c_str());
            written = false;
        }
    }
    if (!written) {
        // The partial document is deleted, whether it was a work file or the caller's path. The
        // cleared path tells Run and mblnSpoolOnly that there is nothing to pack.
        unlink(mstrExportPath.c_str());
        mstrExportPath.clear();
    }
    return written;
}

bool CScanDataUpload::mblnUseDocument(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link is refused even when it points at a regular
    // file.
    if (path.empty() || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        LogError("CScanDataUpload::mblnUseDocument - %s is not a scan document.", path.c_str());
        return false;
    }
    mstrExportPath = path;
    return true;
}

void CScanDataUpload::SetSender(std::string siteKey, ZEMServiceCall call) {
    mstrSiteKey = std::move(siteKey);
    if (call) {
        mCall = std::move(call);
    }
}

bool CScanDataUpload::mblnSpoolOnly() {
    std::string uploadPath;
    std::string errorText;
    // Short-circuit order matters: with no document, no folder is created and nothing is packed.
    const bool packed = !mstrExportPath.empty() && mblnPrepareSpoolFolder(mstrSpoolFolder, errorText) &&
                        mblnPack(mstrExportPath, mstrSpoolFolder, uploadPath, errorText);
    if (!packed) {
        LogError("CScanDataUpload - The scan data could not be packed: %s", errorText.c_str());
    } else {
        LogEvent("CScanDataUpload - Nothing is sent; the scan waits in %s with the files already pending.",
                 LOGLEVEL_PROGRESS, mstrSpoolFolder.c_str());
    }
    // The document is removed whether or not it was packed, as Run does.
    if (!mstrExportPath.empty()) {
        unlink(mstrExportPath.c_str());
    }
    return packed;
}

bool CScanDataUpload::mblnPack(const std::string& documentPath, const std::string& folder,
                               std::string& uploadPath, std::string& errorText) {
    std::string document;
    // Links::Refuse makes the read fail on a link, so only the document itself is packed.
    if (!SWFileOps::ReadFile(documentPath, document, errorText, SWFileOps::Links::Refuse)) {
        return false;
    }
    std::string packed;
    if (!SWCipher::Encipher(SWCipherKeys::Upload(), document, packed, errorText)) {
        return false;
    }

    // Written under a name the sender ignores, then linked to its final name: link never replaces a file,
    // and a crash leaves at worst a partial file that is never sent.
    std::string partPath;
    SWFileDescriptor part;
    if (!SWFileOps::CreateUniqueFile(folder, kPrefix, kPartSuffix, 0600, part, partPath, errorText)) {
        return false;
    }
    std::string error;
    // On a failed write the descriptor is reset before unlink, so no handle stays open on the
    // removed file.
    if (!SWFileOps::WriteAll(part.Get(), packed, error)) {
        errorText = "Could not write '" + partPath + "': " + error;
        part.Reset();
        unlink(partPath.c_str());
        return false;
    }
    if (!SWFileOps::FlushAndClose(part, partPath, errorText)) {
        unlink(partPath.c_str());
        return false;
    }
    // LinkUnique gives the upload a fresh name beside the part file. The part name is unlinked
    // either way, which leaves only the upload name on success.
    const bool linked = SWFileOps::LinkUnique(partPath, folder, kPrefix, kUploadName, uploadPath, errorText);
    unlink(partPath.c_str());
    if (!linked) {
        return false;
    }
    SyncFolder(folder);
    return true;
}

std::string CScanDataUpload::mstrUploadParameter(const std::string& siteKey, const std::string& version,
                                                 const std::string& data) {
    // Each value goes through mstrXmlParameter, so the packed data travels as the text of the
    // XMLDataFile element.
    return CZEMWebServiceCall::mstrXmlParameter("LicenseKey", siteKey) +
           CZEMWebServiceCall::mstrXmlParameter("ZEMVersion", version) +
           CZEMWebServiceCall::mstrXmlParameter("XMLDataFile", data);
}

bool CScanDataUpload::CompareFileTimes(const UploadFile& a, const UploadFile& b) {
    // A strict less-than, as std::sort requires; equal times are left to the tie-break in
    // mblnGetUploadFiles.
    return a.lastWriteNs < b.lastWriteNs;
}

bool CScanDataUpload::mblnGetUploadFiles(const std::string& folder, std::vector<UploadFile>& files) const {
    files.clear();
    // Matched on the suffix alone, so refused files with a count in their name are listed too.
    for (const std::string& name : FilesEndingIn(folder, kUploadSuffix)) {
        UploadFile file;
        file.path = folder + name;
        struct stat info {};
        // Links, and files that vanished since the listing, are skipped.
        if (lstat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        file.lastWriteNs = ModifiedNs(info);
        file.timeText = TimeText(info);
        files.push_back(std::move(file));
    }
    // Equal times in name order, so that every run tries them in the same order.
    std::sort(files.begin(), files.end(), [](const UploadFile& a, const UploadFile& b) {
        // Example: two files both written at 5000 ns sort by path, so ZEM1.tmp.gzip goes before
        // ZEM2.tmp.gzip.
        return CompareFileTimes(a, b) || (!CompareFileTimes(b, a) && a.path < b.path);
    });
    return true;
}

bool CScanDataUpload::mblnUploadFile(const std::string& path) {
    // Refused, Failed and Stopped all give false here.
    return mUpload(path) == Outcome::Stored;
}

CScanDataUpload::Outcome CScanDataUpload::mUpload(const std::string& path) {
    // A reader or a second delivery holding the file keeps us out, as an unshared open would.
    SWFileDescriptor file;
    std::string error;
    // O_NOFOLLOW makes the open fail on a link.
    if (!SWFileOps::OpenExclusive(path, O_RDONLY | O_NOFOLLOW, file, error)) {
        LogError("%s", "Failed to upload scan data, the file could not be opened.");
        return Outcome::Failed;
    }
    struct stat info {};
    // The size comes from the open descriptor, so it belongs to the file actually read.
    if (fstat(file.Get(), &info) != 0) {
        LogError("An exception occured while uploading the scan data. %d", errno);
        return Outcome::Failed;
    }
    try {
        // A zero-length file is deleted rather than retried at every run.
        if (info.st_size == 0) {
            LogError("The scan file '%s' was empty and will not be uploaded.", path.c_str());
            unlink(path.c_str());
            return Outcome::Failed;
        }
        std::string data;
        data.reserve(static_cast<size_t>(info.st_size));
        // A short read leaves the file in place for a later run.
        if (!SWFileOps::ReadAll(file.Get(), data, error) || data.size() < static_cast<size_t>(info.st_size)) {
            LogError("%s", "Failed to read all of the upload file when attempting to upload data.");
            return Outcome::Failed;
        }
        std::string parameter = mstrUploadParameter(mstrSiteKey, mResults.ZEMVersion, data);
        // The parameter already holds the data, so the raw copy is freed before the call, which
        // may last long.
        data.clear();
        data.shrink_to_fit();

        LogEvent("%s", LOGLEVEL_PROGRESS, "About to do scan upload soap call.");
        std::string result;
        std::string errorText;
        // mCall may block for the whole transfer; the default call checks mblnStopped while it
        // runs.
        int32_t code = mCall(kOperation, parameter, result, errorText);
        if (code != CZEMWebServiceCall::kSuccess) {
            // A failed call counts as Stopped only once the stop deadline has passed; failures
            // before that are ordinary failures.
            if (mblnStopped()) {
                return Outcome::Stopped;  // the run's line says so
            }
            LogError("Upload failed: %s", errorText.c_str());
            return Outcome::Failed;
        }
        LogEvent("%s", LOGLEVEL_PROGRESS, "Done scan upload call.");
        // strcasecmp stops at a NUL, so the length check keeps an answer like "true" followed by a
        // NUL and more text from counting as stored.
        if (strcasecmp(result.c_str(), "true") == 0 && result.size() == 4) {
            return Outcome::Stored;
        }
        LogEvent("%s", LOGLEVEL_PROGRESS, "DX is undergoing data maintenance. Upload held for later.");
        // Only an exact "false", in any case, is a refusal. Any other text, the empty answer
        // included, is a plain failure that leaves the name unchanged. The log line above is
        // written for both.
        return strcasecmp(result.c_str(), "false") == 0 && result.size() == 5 ? Outcome::Refused
                                                                              : Outcome::Failed;
    } catch (const std::exception&) {
        LogError("An exception occured while uploading the scan data. %d", errno);
        return Outcome::Failed;
    } catch (...) {
        LogError("An exception occured while uploading the scan data. %d", errno);
        return Outcome::Failed;
    }
}

void CScanDataUpload::mNoteRefusal(const std::string& path) const {
    std::string stem;
    std::string suffix;
    // The path lies inside the spool, so cutting the folder's length leaves the bare name.
    // Example: "ZEM1a.tmp.refused1.gzip" gives 1 + 1 = 2 refusing runs.
    const int refusals = SplitUploadName(path.substr(mstrSpoolFolder.size()), stem, suffix) + 1;
    // With kRefusalsToReject at 3, the first and second refusing runs rename the file to refused1
    // and refused2; the third moves it out.
    if (refusals < kRefusalsToReject) {
        // The count lives in the name, so it changes in one step with the file and survives a crash.
        const std::string counted = mstrSpoolFolder + stem + kRefusedMark + std::to_string(refusals) + suffix;
        // If the target name exists, the rename fails and the count is not raised in this run.
        if (!RenameNoReplace(path, counted)) {
            LogError("CScanDataUpload::Run - The refusal of %s could not be counted: %s", path.c_str(),
                     SWFileOps::ErrorText("Could not rename", path, errno).c_str());
            return;
        }
        SyncFolder(mstrSpoolFolder);
        return;
    }
    const std::string folder = RejectedFolder(mstrSpoolFolder);
    // The count is dropped from the rejected name: "ZEM1a.tmp.refused2.gzip" becomes
    // "Rejected/ZEM1a.tmp.gzip".
    const std::string rejected = folder + stem + suffix;
    std::string errorText;
    // If the private rejected folder cannot be made, the file stays in the spool with its count.
    if (!SWFolders::CreatePrivateFolder(folder.substr(0, folder.size() - 1), errorText)) {
        LogError("CScanDataUpload::Run - The server refused %s in %d runs, but it cannot be set aside: %s",
                 path.c_str(), refusals, errorText.c_str());
        return;
    }
    if (!RenameNoReplace(path, rejected)) {
        LogError("CScanDataUpload::Run - The server refused %s in %d runs, but it cannot be moved to %s: %s",
                 path.c_str(), refusals, rejected.c_str(),
                 SWFileOps::ErrorText("Could not rename", path, errno).c_str());
        return;
    }
    // Both folders are synced, because the rename changes the entries of each.
    SyncFolder(folder);
    SyncFolder(mstrSpoolFolder);
    LogError("The server refused %s in %d runs; it was moved to %s and will not be sent again.", path.c_str(),
             refusals, rejected.c_str());
}

bool CScanDataUpload::mblnStopped() const {
    // Ticks of the same steady clock as the deadline. While the deadline holds its maximum, this
    // is false.
    return std::chrono::steady_clock::now().time_since_epoch().count() >= mStopDeadline.load();
}

void CScanDataUpload::mRemoveLeftovers() const {
    // This delivery's document is excluded even when it is old, and files younger than an hour are
    // left alone.
    RemoveWorkFiles(mstrSpoolFolder, mstrExportPath, kLeftoverAgeSeconds);
}

void CScanDataUpload::RemoveWorkFilesOfKilledRuns(const std::string& spoolFolder) {
    // No file is kept, and an age of 0 removes every match.
    RemoveWorkFiles(spoolFolder, std::string(), 0);
}

CScanDataUpload::Outcome CScanDataUpload::mSend(const UploadFile& file, const std::string& uploadPath) {
    LogEvent("Attempting to upload %s", LOGLEVEL_PROGRESS, file.path.c_str());
    // Once the deadline has passed, the call is skipped entirely, so the remaining files are not
    // even opened.
    const Outcome outcome = mblnStopped() ? Outcome::Stopped : mUpload(file.path);
    if (outcome == Outcome::Stopped) {
        // An error line, as every program's logging level writes: the run's summary then sends the reader to
        // the error log.
        LogError(
            "CScanDataUpload::Run - The service is stopping: %s and the files after it wait in the spool.",
            file.path.c_str());
    } else if (outcome == Outcome::Stored) {
        LogEvent("Successfully uploaded loaded %s with time %s.", LOGLEVEL_PROGRESS, file.path.c_str(),
                 file.timeText.c_str());
        // A file that was stored but could not be deleted is sent again by a later run.
        if (unlink(file.path.c_str()) != 0) {
            LogError("CScanDataUpload::Run - The uploaded file %s could not be deleted: %s",
                     file.path.c_str(), SWFileOps::ErrorText("Could not delete", file.path, errno).c_str());
        }
        mintAccepted.fetch_add(1);
        // Only the upload packed in this run sets the scan's own success. uploadPath is empty when
        // packing failed and then matches no file.
        if (file.path == uploadPath) {
            mblnThisScanAccepted.store(true);
        }
    }
    return outcome;
}

std::vector<std::string> CScanDataUpload::mSendPending(const std::vector<UploadFile>& files,
                                                       const std::string& uploadPath) {
    int failures = 0;
    // Stays true only while every failure was a "false" answer.
    bool onlyRefusals = true;
    bool ownTried = false;
    std::vector<std::string> refused;
    // Counts one failed file; true when the run has had its share of them.
    auto failed = [&](const UploadFile& file, Outcome outcome) {
        // Example: with kFailuresPerRun at 4, the fourth failed file returns true and ends the
        // loop; stored files in between do not reset the count.
        const bool cancel = ++failures >= kFailuresPerRun;
        if (cancel) {
            LogError("Failed to upload %s. Cancelling other uploads.", file.path.c_str());
        } else {
            LogError("Failed to upload %s.", file.path.c_str());
        }
        if (outcome == Outcome::Refused) {
            refused.push_back(file.path);
        } else {
            onlyRefusals = false;
        }
        return cancel;
    };
    Outcome outcome = Outcome::Stored;
    for (const UploadFile& file : files) {
        // Recorded before sending, so the own file counts as tried even when it failed.
        ownTried = ownTried || file.path == uploadPath;
        outcome = mSend(file, uploadPath);
        // A stored file never reaches failed; a stop ends the loop at once without being counted.
        if (outcome == Outcome::Stopped || (outcome != Outcome::Stored && failed(file, outcome))) {
            break;
        }
    }
    // A run full of refusals still offers this scan once: a server that answers "false" to older files may
    // take it, and that is what tells a refused file from a server in maintenance.
    if (outcome != Outcome::Stopped && failures >= kFailuresPerRun && onlyRefusals && !ownTried) {
        // Example: five older files each answered "false" and used up the four failures before the
        // own file was reached; the own file is sent once here. A transport failure among the
        // four, or a stop, skips this.
        const auto own = std::find_if(files.begin(), files.end(),
                                      [&](const UploadFile& file) { return file.path == uploadPath; });
        if (own != files.end()) {
            outcome = mSend(*own, uploadPath);
            // This extra try does not count toward failures; a Stopped result was already logged
            // by mSend.
            if (outcome != Outcome::Stored && outcome != Outcome::Stopped) {
                LogError("Failed to upload %s.", own->path.c_str());
                if (outcome == Outcome::Refused) {
                    refused.push_back(own->path);
                }
            }
        }
    }
    return refused;
}

int CScanDataUpload::Run() {
    std::string errorText;
    // Without a usable folder nothing can be packed or listed, so the document is removed and the
    // run ends. The thread returns 0 on every path.
    if (!mblnPrepareSpoolFolder(mstrSpoolFolder, errorText)) {
        LogError("CScanDataUpload::Run - The spool folder cannot be used: %s", errorText.c_str());
        if (!mstrExportPath.empty()) {
            unlink(mstrExportPath.c_str());
        }
        return 0;
    }
    // Sweeping comes before packing, so this run's part file does not exist yet when the sweep
    // runs.
    mRemoveLeftovers();

    // When packing fails the files already pending still go out.
    std::string uploadPath;
    if (mstrExportPath.empty()) {
        LogError("%s", "CScanDataUpload::Run - No scan document was written; only pending files are sent.");
    } else if (!mblnPack(mstrExportPath, mstrSpoolFolder, uploadPath, errorText)) {
        LogError("CScanDataUpload::Run - The scan data could not be packed: %s", errorText.c_str());
    }

    std::vector<UploadFile> files;
    // Listed after packing, so the new upload is among the files, placed by its modification time.
    mblnGetUploadFiles(mstrSpoolFolder, files);
    // The registration lives until Run returns, which keeps the stop callback attached for the
    // whole sending.
    CCancelToken::Registration stopping;
    if (const CCancelToken* stop = mpStop.load()) {
        stopping = stop->OnCancel([this] {
            // The deadline becomes now plus kStopGrace, so a call in flight gets five seconds
            // before mblnStopped turns true.
            mStopDeadline.store((std::chrono::steady_clock::now() + kStopGrace).time_since_epoch().count());
        });
    }
    const std::vector<std::string> refused = mSendPending(files, uploadPath);
    // "false" to every file is the server in maintenance ("held for later"); only a run in which the server
    // took another file counts a refusal against the file.
    if (mintAccepted.load() > 0) {
        // If even the own extra try was refused, mintAccepted is 0, and no file's count is raised.
        for (const std::string& path : refused) {
            mNoteRefusal(path);
        }
    }

    // The document is removed even when packing failed, and its content goes with it.
    if (!mstrExportPath.empty()) {
        unlink(mstrExportPath.c_str());
    }
    return 0;
}
