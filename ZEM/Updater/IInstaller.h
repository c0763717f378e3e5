#pragma once

#include <cstdint>
#include <string>

// The platform's installer as the updater and the update helper see it: a package reinstall reduced to the
// installer result codes, the installed product's version and a package file's version.
class IInstaller {
  public:
    enum Result : int32_t {
        kSuccess = 0,
        kInstallFailure = 1603,     // any other failure
        kAnotherInstall = 1618,     // another installation holds the installer's lock
        kPackageOpenFailed = 1619,  // the package cannot be opened
        kRebootInitiated = 1641,    // the installer started a restart of the machine
        kRebootRequired = 3010,     // a restart of the machine is needed to complete
    };

    virtual ~IInstaller() = default;
    // Installs the package over the installed product, silently.
    virtual int32_t Install(const std::string& packagePath) = 0;
    // The installed product's version, or the one last installed when an upgrade failed half-way; false when
    // there is none.
    virtual bool InstalledVersion(std::string& version) = 0;
    // The version a package file carries: kSuccess with the version, kPackageOpenFailed when the file
    // cannot be opened as a package, kInstallFailure (version empty) when it carries none.
    virtual int32_t PackageVersion(const std::string& packagePath, std::string& version) = 0;
    // What the last program the installer ran wrote (its messages), for the error log.
    virtual const std::string& LastOutput() const = 0;
};
