#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/SWChildProcess.h"

// The desktop user who started the administrator through pkexec or sudo. Web pages, help pages and walk files
// open in that user's programs, as that user: a browser run as root would neither be theirs nor safe.
struct ZEMDesktopUser {
    SWChildProcess::Identity identity;
    std::string name;
    std::string home;                      // no trailing '/'
    std::vector<std::string> environment;  // the session's display and bus, the user's home

    // From pkexec's PKEXEC_UID, else sudo's SUDO_UID, while this process runs as root; none for root itself,
    // an unknown user or a process started otherwise (su, a root login).
    static std::optional<ZEMDesktopUser> FromSession();
    // The same for a given user id text, as PKEXEC_UID holds it.
    static std::optional<ZEMDesktopUser> ForUid(const std::string& uidText);

    // Starts xdg-open with the address as this user, detached; false when it could not be started.
    bool Open(const std::string& url) const;
};
