#pragma once

#include <cstdint>
#include <functional>
#include <pugixml.hpp>
#include <string>

#include "ZEM/Updater/CPackageContents.h"

class SWLocalEvent;

// One update check: asks the update web service which files to fetch, makes sure there is room, fetches
// every file into the private download folder and verifies its size bound and SHA-256, stopping at the
// first failure, and only then starts the file the answer marks executable. Lives for one check; writes
// to the installed program log.
class CUpdate {
  public:
    // More than this must be free on the program's volume and on the download folder's; the download
    // folder's volume keeps it free above what the answer announces, also while a file is written.
    static constexpr int64_t kMinimumFreeBytes = 10485760;
    // No file of an answer may be larger.
    static constexpr int64_t kMaxFileBytes = 256ll << 20;
    static constexpr const char* kUserAgent = "Korvane DX ZEM";
    // Written beside the verified files: "<64 hex digits>  <name>" a line, for the update helper.
    static constexpr const char* kChecksumsFileName = "UpdateChecksums.txt";

    struct Settings {
        std::string downloadFolder;          // private (0700), ends in '/'
        std::string programFolder;           // ends in '/'
        const SWLocalEvent* stop = nullptr;  // set: the running call or download is cancelled
        // Free bytes of a path's volume (-1 unknown); FileUtils::GetDiskFreeBytes by default.
        std::function<int64_t(const std::string&)> freeBytes;
        // Starts the marked file; CUpdateLauncher::Start by default.
        std::function<bool(const std::string& path, std::string& errorText)> start;
        // The installed product's version when the settings hold none; the installer's by default.
        std::function<bool(std::string& version)> installedVersion;
    };

    explicit CUpdate(Settings settings);

    bool Run();

    // The request document, byte-order mark first, and the SOAP parameter that carries it.
    static std::u16string mstrRequestDocument(const std::string& version, int32_t siteId);
    static std::string mstrRequestParameter(const std::string& version, int32_t siteId);

  private:
    bool mblnSoapCheckForUpdates(pugi::xml_document& document);
    bool mblnInstallUpdates(pugi::xml_node downloadFiles);
    bool mblnCheckDownloadAndVerify(pugi::xml_node file, std::string& checksum);
    bool mblnStartPackage();
    bool mblnEmptyDownloadFolder();
    std::function<bool()> mStopCheck() const;

    Settings mSettings;
    CPackageContents mPackage;
    std::string mstrChecksums;  // lines of the checksums file, one per verified file
};
