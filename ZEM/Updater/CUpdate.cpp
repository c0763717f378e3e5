/*
 * Runs one update check end to end: it empties the download folder and sends the installed version
 * and site id to the web service. It then finds the DownloadFiles list in the decoded answer and
 * checks free space against the reserve and the announced sizes. Each File is then downloaded
 * under a hidden name, verified and renamed. Only when every file verified is the checksums file
 * written and the marked file started. The stop event in the settings reaches the web calls and
 * every download through the same cancel checks.
 */
#include "ZEM/Updater/CUpdate.h"

#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "ZEM/Updater/CDebianInstaller.h"
#include "ZEM/Updater/CUpdateLauncher.h"
#include "ZEM/Updater/CUpdaterWatcher.h"
#include "ZEM/Updater/UpdateFileChecks.h"
#include "common/CZEMWebServiceCall.h"
#include "common/FileUtils.h"
#include "common/SWBase64UTF16.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWUtf16.h"
#include "common/SWWinHTTP2.h"
#include "common/Version.h"
#include "common/XmlUtils.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"
#include "platform/SWLocalEvent.h"

namespace {

// Names the server cannot give (UpdateIsPlainFileName refuses a leading '.'): a file keeps this name until
// its checksum matched.
constexpr const char* kUnverifiedPrefix = ".unverified-";
// 1 MiB: how many downloaded bytes pass between two free-space queries while a download runs.
constexpr uint64_t kFreeSpaceCheckBytes = 1u << 20;

// A text for a double-quoted attribute.
std::string AttributeText(const std::string& text) {
    std::string escaped;
    // Each '"' that the escaped text still holds becomes &quot;, so a version containing a quote
    // cannot close the Value attribute early; every other character is copied as it is.
    for (char c : XmlUtils::Escape(text)) {
        escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
    }
    return escaped;
}

// What a running download watches: the service's stop and the free space left on the folder's volume.
struct DownloadWatch {
    const SWLocalEvent* stop = nullptr;
    // Points into the CUpdate's own settings, so a watch must not outlive the CUpdate that filled
    // it.
    const std::function<int64_t(const std::string&)>* freeBytes = nullptr;
    std::string folder;
    uint64_t sinceCheck = kFreeSpaceCheckBytes;  // the first block is checked
    bool lowSpace = false;
};

// Called with the DownloadWatch as userData and the size of each block; true ends the download.
// The stop event is tested on every block, but free space is asked only once at least 1 MiB
// arrived since the last query: with 64 KiB blocks, on the first block and then on every
// sixteenth.
bool CancelDownload(void* userData, uint32_t bytes) {
    auto* watch = static_cast<DownloadWatch*>(userData);
    if (watch->stop != nullptr && watch->stop->IsSet()) {
        return true;
    }
    watch->sinceCheck += bytes;
    if (watch->sinceCheck < kFreeSpaceCheckBytes) {
        return false;
    }
    // Reset before the query, so the next query comes after another full MiB whatever this one
    // answers.
    watch->sinceCheck = 0;
    // The volume holds the spool and the logs too: a download never eats into their reserve.
    watch->lowSpace = (*watch->freeBytes)(watch->folder) <= CUpdate::kMinimumFreeBytes;
    // A true answer both cancels the download and leaves lowSpace set for the caller to report.
    return watch->lowSpace;
}

// The named attribute's value, empty when the node lacks it; Location, Exec, Checksum and
// Parameters are read this way.
std::string Attribute(pugi::xml_node node, const char* name) {
    std::string value;
    XmlUtils::GetAttributeValue(node, name, value);
    return value;
}

}  // namespace

// Only the event pointer is captured, not this; with no event configured the check always answers
// false and nothing is cancelled.
std::function<bool()> CUpdate::mStopCheck() const {
    const SWLocalEvent* stop = mSettings.stop;
    return [stop] { return stop != nullptr && stop->IsSet(); };
}

// Each hook left empty gets its production default, so the rest of the class calls freeBytes,
// start and installedVersion without testing them.
CUpdate::CUpdate(Settings settings) : mSettings(std::move(settings)) {
    if (!mSettings.freeBytes) {
        mSettings.freeBytes = FileUtils::GetDiskFreeBytes;
    }
    if (!mSettings.start) {
        mSettings.start = CUpdateLauncher::Start;
    }
    if (!mSettings.installedVersion) {
        mSettings.installedVersion = [](std::string& version) {
            return CDebianInstaller().InstalledVersion(version);
        };
    }
}

// The request is built in UTF-8, converted to UTF-16 and given a leading byte-order mark; the
// answer's mark is stripped again before parsing.
std::u16string CUpdate::mstrRequestDocument(const std::string& version, int32_t siteId) {
    std::string text = "<UpdateRequest><Versions><Version Name=\"ZEMVersion\" Value =\"" +
                       AttributeText(version) + "\"/></Versions><SiteId>" + std::to_string(siteId) +
                       "</SiteId></UpdateRequest>";
    return u"\xFEFF" + Utf8ToUtf16(text);
}

// The UTF-16 document is Base64 encoded and wrapped in an UpdateRequest element, the parameter
// CheckForUpdates receives.
std::string CUpdate::mstrRequestParameter(const std::string& version, int32_t siteId) {
    std::string encoded;
    mblnBase64EncodeUTF16(mstrRequestDocument(version, siteId), encoded);
    return "<UpdateRequest>" + encoded + "</UpdateRequest>";
}

bool CUpdate::mblnEmptyDownloadFolder() {
    std::string error;
    // The empty test comes first because size() - 1 of an empty string would wrap; the trailing
    // '/' is cut for CreatePrivateFolder, then the folder is emptied so no file of an earlier
    // check is reused.
    if (mSettings.downloadFolder.empty() ||
        !SWFolders::CreatePrivateFolder(
            mSettings.downloadFolder.substr(0, mSettings.downloadFolder.size() - 1), error) ||
        !FileUtils::DeleteFolderContents(mSettings.downloadFolder, error)) {
        LogError("Updater::Run - The download folder is not usable: %s", error.c_str());
        return false;
    }
    return true;
}

// Each step logs and returns false on its own failure; only a parsed answer with room for every
// announced file reaches the downloads.
bool CUpdate::Run() {
    if (!mblnEmptyDownloadFolder()) {
        return false;
    }
    pugi::xml_document document;
    if (!mblnSoapCheckForUpdates(document)) {
        LogError(
            "%s",
            "Updater::Run - Check for updates call failed. Could be proxy issue or service could be down.");
        return false;
    }
    // find_node searches the whole tree depth first, so DownloadFiles is found however deep the
    // SOAP answer nests it; the first match is used.
    pugi::xml_node downloadFiles = document.find_node([](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::strcmp(node.name(), "DownloadFiles") == 0;
    });
    if (!downloadFiles) {
        LogError("%s", "Updater::Run - No download files present.");
        return false;
    }
    // A free-byte function answering -1 (unknown) fails here too, since -1 is below the reserve,
    // so a volume whose space cannot be read stops the update.
    if (mSettings.freeBytes(mSettings.programFolder) <= kMinimumFreeBytes ||
        mSettings.freeBytes(mSettings.downloadFolder) <= kMinimumFreeBytes) {
        LogError("%s", "Cannot update. Please make sure you have at least 10MB free on your system drive.");
        return false;
    }
    // What the answer announces must fit above the reserve; each size is bounded, so the sum cannot wrap.
    int64_t announced = 0;
    for (pugi::xml_node file = downloadFiles.child("File"); file; file = file.next_sibling("File")) {
        int64_t size = UpdateParseSize(file.attribute("Size").value());
        // Sizes that are missing, zero, negative or above kMaxFileBytes add nothing; such a file
        // is refused later by mblnCheckDownloadAndVerify.
        announced += size > 0 && size <= kMaxFileBytes ? size : 0;
    }
    int64_t free = mSettings.freeBytes(mSettings.downloadFolder);
    // Example: 50 MiB free (52428800) minus the 10485760 reserve leaves 41943040, so an answer
    // announcing 45 MiB is refused while 40 MiB passes.
    if (free - kMinimumFreeBytes < announced) {
        LogError(
            "Cannot update. The update needs %lld bytes and at least %lld must stay free, "
            "but only %lld bytes are free for the download folder.",
            static_cast<long long>(announced), static_cast<long long>(kMinimumFreeBytes),
            static_cast<long long>(free));
        return false;
    }
    return mblnInstallUpdates(downloadFiles);
}

bool CUpdate::mblnSoapCheckForUpdates(pugi::xml_document& document) {
    SWRegistryHelpers store;
    std::string version;
    // The stored Version is tried first, then the installer's record; only when both fail does the
    // running build's version stand in.
    if (!store.mblnReadRegistryString("Version", version) && !mSettings.installedVersion(version)) {
        // A reinstall that failed half-way leaves no installed version: asking as "1.0.0.0" would fetch the
        // same package for ever. This program is what runs.
        LogError("%s", "CUpdate::mblnSoapCheckForUpdates - Could not find the ProductVersion property.");
        version = ZEM_VERSION_TEXT;
    }
    uint32_t siteId = 0;
    // SiteId stays 0 when the store holds none, and 0 is sent.
    store.mblnReadRegistryDWORD("SiteId", siteId);

    LogEvent("%s", LOGLEVEL_PROGRESS, "Calling service to check for updates.");
    CZEMWebServiceCall call;
    // Setting the stop event lets the service abandon this call while it waits.
    call.SetCancelCheck(mStopCheck());
    std::string result;
    if (call.Call("CheckForUpdates", mstrRequestParameter(version, static_cast<int32_t>(siteId)), result) !=
        CZEMWebServiceCall::kSuccess) {
        LogError("Failed to check for updates. %s", call.GetErrorText().c_str());
        return false;
    }
    LogEvent("%s", LOGLEVEL_PROGRESS, "Successfully called service. Checking result.");

    std::u16string text;
    if (!mblnBase64DecodeUTF16(result, text)) {
        return false;
    }
    // A leading byte-order mark is removed before the text is converted to UTF-8 and parsed.
    if (!text.empty() && text.front() == u'\xFEFF') {
        text.erase(0, 1);
    }
    std::string parseError;
    if (!XmlUtils::LoadDocumentFromText(document, Utf16ToUtf8(text), parseError)) {
        return false;
    }
    LogEvent("%s", LOGLEVEL_PROGRESS, "Successfully retrieved update information.");
    return true;
}

bool CUpdate::mblnInstallUpdates(pugi::xml_node downloadFiles) {
    pugi::xml_node first = downloadFiles.child("File");
    // An empty DownloadFiles list means there is nothing newer, which counts as success.
    if (!first) {
        LogEvent("%s", LOGLEVEL_PROGRESS, "Checked for updates - No downloads available");
        return true;
    }
    bool result = true;
    bool marked = false;
    std::string fileName;
    for (pugi::xml_node file = first; file; file = file.next_sibling("File")) {
        // fileName is derived before the download validates it; a bad name fails
        // mblnCheckDownloadAndVerify, which ends the loop before anything starts.
        fileName = UpdateLocalFileName(Attribute(file, "Location"));
        // The file to start is chosen before it is fetched; a later mark replaces an earlier one.
        if (Attribute(file, "Exec") == "true") {
            mPackage = CPackageContents(fileName, mSettings.downloadFolder, Attribute(file, "Parameters"));
            marked = true;
        }
        std::string checksum;
        if (!mblnCheckDownloadAndVerify(file, checksum)) {
            LogError("Updater::mblnInstallUpdates - Failed to download file %s", fileName.c_str());
            result = false;
            // The first failed file ends the loop: later files are not fetched and nothing is
            // started.
            break;
        }
        // Only the first 64 characters of the expected checksum are kept, two spaces before the
        // name, matching the verification, which also ignores characters past the 64th.
        mstrChecksums += checksum.substr(0, 64) + "  " + fileName + "\n";
    }
    // Without a marked file nothing starts, and the result only says whether every download
    // succeeded.
    if (!marked) {
        LogError("%s", "Updater::mblnInstallUpdates - No files flagged as executable");
        return result;
    }
    if (!result) {
        return false;
    }
    return mblnStartPackage();
}

bool CUpdate::mblnStartPackage() {
    if (mPackage.mstrFileName.empty()) {
        LogError("Updater::mblnInstallUpdates - Failed to download file %s, zero length.",
                 mPackage.mstrFileName.c_str());
        return false;
    }
    try {
        std::string error;
        // The checksums file is written owner read-write before the package starts, so the started
        // helper finds every verified name and digest in place.
        if (!SWFileOps::ReplaceFile(mSettings.downloadFolder + kChecksumsFileName, mstrChecksums, 0600,
                                    error)) {
            LogError("Updater::mblnInstallUpdates - %s", error.c_str());
            return false;
        }
        std::string path = mPackage.mstrFolder + mPackage.mstrFileName;
        // start makes the file executable and launches it apart from this process unless the
        // settings supplied another function.
        if (!mSettings.start(path, error)) {
            LogError("Updater::mblnInstallUpdates - %s", error.c_str());
            return false;
        }
        LogEvent("Updater::mblnInstallUpdates - Started %s.", LOGLEVEL_PROGRESS,
                 mPackage.mstrFileName.c_str());
        return true;
    } catch (const std::exception&) {
        LogError("%s", "Updater::mblnInstallUpdates - An exception occured while launching the executable.");
        return false;
    }
}

// Order: size bounds, the name, the proxy, the download to a hidden name, then the SHA-256 check
// and rename; any failure returns false and the caller stops.
bool CUpdate::mblnCheckDownloadAndVerify(pugi::xml_node file, std::string& checksum) {
    std::string location = Attribute(file, "Location");
    checksum = Attribute(file, "Checksum");
    pugi::xml_attribute sizeAttribute = file.attribute("Size");
    // A missing Size counts as 0 and a value out of range parses as -1; the test below refuses
    // both.
    int64_t size = sizeAttribute ? UpdateParseSize(sizeAttribute.value()) : 0;
    if (size < 1) {
        LogError("%s", "Updater::mblnCheckDownloadAndVerify - Download had a size of 0 bytes");
        return false;
    }
    if (size > kMaxFileBytes) {
        LogError("Updater::mblnCheckDownloadAndVerify - Download had a size of %lld bytes, more than %lld.",
                 static_cast<long long>(size), static_cast<long long>(kMaxFileBytes));
        return false;
    }
    // Only names that stay inside the download folder; the server rule on the address is the call's.
    std::string fileName = UpdateLocalFileName(location);
    // The checksums file's own name is refused too, so no download can take its place before
    // mblnStartPackage writes it.
    if (!UpdateIsPlainFileName(fileName) || fileName == kChecksumsFileName) {
        LogError("Updater::mblnCheckDownloadAndVerify - Refused %s: not a plain file name.",
                 location.c_str());
        return false;
    }
    // Both paths lie directly in the download folder, since fileName passed the plain-name check.
    std::string path = mSettings.downloadFolder + fileName;
    std::string unverified = mSettings.downloadFolder + kUnverifiedPrefix + fileName;
    LogEvent("Attempting to download %s", LOGLEVEL_PROGRESS, location.c_str());

    SWWinHTTP2 client(kUserAgent);
    client.SetTimeouts(10000, 30000);
    // Never more than the answer announced.
    client.SetMaxReplySize(static_cast<uint64_t>(size));
    CZEMWebServiceCall call;
    call.SetCancelCheck(mStopCheck());
    // The call object lends only its proxy settings and error text to the client for this
    // location.
    if (!call.ApplyProxySettings(client, location)) {
        LogError("Updater::mblnCheckDownloadAndVerify - %s", call.GetErrorText().c_str());
        return false;
    }
    DownloadWatch watch;
    watch.stop = mSettings.stop;
    watch.freeBytes = &mSettings.freeBytes;
    watch.folder = mSettings.downloadFolder;
    // CancelDownload receives &watch on every block, so watch must stay alive until DownloadToFile
    // returns.
    int32_t result = client.DownloadToFile(unverified, &CancelDownload, &watch);
    // Low space is logged on its own because the download's result code does not name the cause.
    if (watch.lowSpace) {
        LogError(
            "Updater::mblnCheckDownloadAndVerify - Stopped downloading %s: "
            "less than %lld bytes are left free.",
            location.c_str(), static_cast<long long>(kMinimumFreeBytes));
    }
    if (result != SWWinHTTP2::kSuccess) {
        LogError("Updater::mblnCheckDownloadAndVerify - Download failed. Returned %d. %s", result,
                 client.GetErrorText().c_str());
        return false;
    }
    bool verified = CUpdaterWatcher::mblnVerifyFileChecksum(unverified, checksum);
    // A mismatch, an unreadable file or a failed rename all delete the hidden file, so the folder
    // keeps only verified files under their own names.
    if (!verified || rename(unverified.c_str(), path.c_str()) != 0) {
        unlink(unverified.c_str());
        LogError("Updater::mblnCheckDownloadAndVerify - Download failed checksum, %s", location.c_str());
        return false;
    }
    LogEvent("Successfully downloaded %s.", LOGLEVEL_PROGRESS, location.c_str());
    return true;
}
