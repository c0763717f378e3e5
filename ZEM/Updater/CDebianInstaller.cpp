#include "ZEM/Updater/CDebianInstaller.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "common/SWText.h"
#include "platform/SWChildProcess.h"
#include "platform/SWFileDescriptor.h"

namespace {

const std::vector<std::string> kEnvironment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                               "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C"};
constexpr std::chrono::seconds kQueryLimit{60};

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// True when another process holds a lock on the file that would keep apt or dpkg from taking it.
bool IsFileLocked(const std::string& path) {
    SWFileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        return false;  // no lock file: nobody holds it
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(file.Get(), F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

CDebianInstaller::CDebianInstaller() : CDebianInstaller(Settings()) {}

CDebianInstaller::CDebianInstaller(Settings settings) : mSettings(std::move(settings)) {}

std::string CDebianInstaller::mstrAdminFolder() const {
    return mSettings.root + "/var/lib/dpkg";
}

std::string CDebianInstaller::HeldLock(const std::string& root) {
    // apt-get takes its archives' lock too, which apt's daily download holds while it fetches.
    for (const char* lock :
         {"/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock", "/var/cache/apt/archives/lock"}) {
        if (IsFileLocked(root + lock)) {
            return root + lock;
        }
    }
    return std::string();
}

int32_t CDebianInstaller::Install(const std::string& packagePath) {
    mstrLastOutput.clear();
    std::string version;
    int32_t opened = PackageVersion(packagePath, version);
    if (opened == kPackageOpenFailed) {
        return kPackageOpenFailed;  // with dpkg-deb's refusal, if it said one
    }
    // What the queries wrote is no word of the installer's: a version is no reason for a failure.
    mstrLastOutput.clear();
    // Whatever arrived under the package's name, apt-get installs only this product.
    SWChildProcess::Result name = SWChildProcess::Run({mSettings.dpkgDeb, "--field", packagePath, "Package"},
                                                      kEnvironment, kQueryLimit);
    if (name.exitCode != 0 || SWTrim(name.output) != mSettings.packageName) {
        mstrLastOutput = "The package is not " + mSettings.packageName + ": " + SWTrim(name.output);
        return kInstallFailure;
    }
    if (const std::string held = HeldLock(mSettings.root); !held.empty()) {
        mstrLastOutput = "Another program holds " + held + "; apt-get was not started.";
        return kAnotherInstall;
    }
    // apt refuses, before it unpacks anything, a package whose dependencies this machine cannot meet: the
    // programs installed stay those that run. --reinstall installs the same version again. --no-remove: a
    // package that conflicts with or breaks another is refused, never a reason to remove the other one.
    std::vector<std::string> argv = {mSettings.aptGet, "install",           "--yes",
                                     "--quiet",        "--no-remove",       "--no-install-recommends",
                                     "--reinstall",    "--allow-downgrades"};
    auto option = [&argv](const std::string& value) { argv.insert(argv.end(), {"-o", value}); };
    option("Dpkg::Options::=--force-confdef");
    option("Dpkg::Options::=--force-confold");
    if (!mSettings.root.empty()) {
        // apt's state and dpkg's database of the test root; the package's scripts see DPKG_ROOT and leave
        // this machine's services alone.
        option("Dir=" + mSettings.root);
        option("Dir::State::status=" + mstrAdminFolder() + "/status");
        option("Dpkg::Options::=--root=" + mSettings.root);
        option("Dpkg::Options::=--log=" + mSettings.root + "/var/log/dpkg.log");
        option("Dpkg::Options::=--force-script-chrootless");
    }
    // apt takes a word for a file only when it names a path.
    argv.push_back(packagePath.rfind('/', 0) == 0 ? packagePath : "./" + packagePath);
    SWChildProcess::Result result = SWChildProcess::Run(argv, kEnvironment, mSettings.installLimit, true);
    mstrLastOutput = result.output;
    if (result.started && !result.timedOut && result.exitCode == 0) {
        return kSuccess;
    }
    // apt refuses to start when another dpkg or apt holds their locks.
    return HeldLock(mSettings.root).empty() ? kInstallFailure : kAnotherInstall;
}

bool CDebianInstaller::InstalledVersion(std::string& version) {
    version.clear();
    std::vector<std::string> argv = {mSettings.dpkgQuery, "--admindir=" + mstrAdminFolder(), "--show",
                                     "--showformat=${db:Status-Status}\n${Version}\n${Config-Version}\n",
                                     mSettings.packageName};
    SWChildProcess::Result result = SWChildProcess::Run(argv, kEnvironment, kQueryLimit);
    mstrLastOutput = result.output;
    std::istringstream lines(result.output);
    std::string status;
    std::string current;
    std::string configured;
    std::getline(lines, status);
    std::getline(lines, current);
    std::getline(lines, configured);
    if (result.exitCode != 0) {
        return false;
    }
    // An upgrade that failed half-way leaves the new version unpacked: the one dpkg last configured is what
    // the site runs.
    version = SWTrim(status) == "installed" ? SWTrim(current) : SWTrim(configured);
    return !version.empty();
}

int32_t CDebianInstaller::PackageVersion(const std::string& packagePath, std::string& version) {
    version.clear();
    if (!IsRegularFile(packagePath)) {
        return kPackageOpenFailed;
    }
    // dpkg-deb fails on a file that is not a package at all; a package without the field gives nothing.
    SWChildProcess::Result info =
        SWChildProcess::Run({mSettings.dpkgDeb, "--info", packagePath, "control"}, kEnvironment, kQueryLimit);
    if (info.exitCode != 0) {
        mstrLastOutput = info.output;
        return kPackageOpenFailed;
    }
    SWChildProcess::Result field = SWChildProcess::Run({mSettings.dpkgDeb, "--field", packagePath, "Version"},
                                                       kEnvironment, kQueryLimit);
    mstrLastOutput = field.output;
    version = SWTrim(field.output);
    return field.exitCode == 0 && !version.empty() ? kSuccess : kInstallFailure;
}
