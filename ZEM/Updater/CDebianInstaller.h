#pragma once

#include <chrono>
#include <string>

#include "ZEM/Updater/IInstaller.h"

// Debian's installer: apt-get installs (dpkg underneath), dpkg-query tells the installed version (or, after
// an upgrade that failed half-way, the one dpkg last configured), dpkg-deb a package file's. Only a package
// of this product is installed.
// Each is started with a fixed argument list, never through a shell. A held dpkg or apt lock reads as
// another installation in progress.
class CDebianInstaller : public IInstaller {
  public:
    static constexpr const char* kPackageName = "zem-site-agent";

    struct Settings {
        // Another root for apt and dpkg (--root), empty for the machine's own; tests install into a folder
        // that holds apt's folders too.
        std::string root;
        std::string aptGet = "/usr/bin/apt-get";
        std::string dpkgQuery = "/usr/bin/dpkg-query";
        std::string dpkgDeb = "/usr/bin/dpkg-deb";
        std::string packageName = kPackageName;
        std::chrono::milliseconds installLimit = std::chrono::minutes(30);
    };

    CDebianInstaller();
    explicit CDebianInstaller(Settings settings);

    int32_t Install(const std::string& packagePath) override;
    bool InstalledVersion(std::string& version) override;
    int32_t PackageVersion(const std::string& packagePath, std::string& version) override;

    const std::string& LastOutput() const override { return mstrLastOutput; }
    // The lock of dpkg or apt that another process holds under root (empty for the machine's own), or empty.
    static std::string HeldLock(const std::string& root);

  private:
    std::string mstrAdminFolder() const;

    Settings mSettings;
    std::string mstrLastOutput;
};
