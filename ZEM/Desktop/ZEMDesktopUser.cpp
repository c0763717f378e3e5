/*
 * Finds the user behind a root process started through pkexec or sudo, and opens addresses as that
 * user. FromSession acts only when the effective uid is 0. ForUid checks the id text and turns the
 * account into an identity (uid, primary gid, groups) and a small environment. Open starts
 * xdg-open detached with that environment and identity.
 */
#include "ZEM/Desktop/ZEMDesktopUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/SWFolders.h"

namespace {

constexpr const char* kOpener = "/usr/bin/xdg-open";

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

std::optional<ZEMDesktopUser> ZEMDesktopUser::FromSession() {
    if (geteuid() != 0) {
        return std::nullopt;
    }
    // The first variable that is set decides; if its value is refused, SUDO_UID is not tried.
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        if (const char* uid = std::getenv(name)) {
            return ForUid(uid);
        }
    }
    return std::nullopt;
}

std::optional<ZEMDesktopUser> ZEMDesktopUser::ForUid(const std::string& uidText) {
    // Only 1 to 10 decimal digits pass: a sign, a space or empty text is refused before parsing.
    if (uidText.empty() || uidText.size() > 10 ||
        uidText.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const uid_t uid = static_cast<uid_t>(std::strtoul(uidText.c_str(), nullptr, 10));
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // Root, an id with no account, and a failed lookup all give no user.
    if (uid == 0 || getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    ZEMDesktopUser user;
    user.identity.change = true;
    user.identity.uid = uid;
    user.identity.gid = entry.pw_gid;
    int count = 64;
    std::vector<gid_t> groups(count);
    // If the account has more than 64 groups, or the call fails, only the primary group is kept.
    if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
        groups.assign(1, entry.pw_gid);
        count = 1;
    }
    groups.resize(count);
    user.identity.groups = groups;

    const std::string name = entry.pw_name;
    user.name = name;
    user.home = SWFolders::AccountHome(name, entry.pw_dir ? entry.pw_dir : "");
    user.environment = {"HOME=" + user.home, "USER=" + name, "LOGNAME=" + name,
                        "PATH=/usr/local/bin:/usr/bin:/bin"};
    // Each is copied only when the root process has it set.
    for (const char* kept : {"DISPLAY", "XAUTHORITY", "LANG"}) {
        if (const char* value = std::getenv(kept)) {
            user.environment.push_back(std::string(kept) + "=" + value);
        }
    }
    // For uid 1000, XDG_RUNTIME_DIR is /run/user/1000 only if that path exists, and the bus
    // address is added only if /run/user/1000/bus exists as well.
    const std::string runtime = "/run/user/" + std::to_string(uid);
    if (Exists(runtime)) {
        user.environment.push_back("XDG_RUNTIME_DIR=" + runtime);
        if (Exists(runtime + "/bus")) {
            user.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
        }
    }
    return user;
}

bool ZEMDesktopUser::Open(const std::string& url) const {
    int error = 0;
    // Success means only that the spawn returned a positive value, not that the page opened.
    return SWChildProcess::SpawnDetached({kOpener, url}, environment, identity, error) > 0;
}
