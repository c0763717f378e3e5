#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/SWChildProcess.h"

// The desktop user who started the administrator through pkexec. Web pages and help pages open in that
// user's browser, as that user: a browser run as root would neither be theirs nor safe.
struct ZEMDesktopUser {
    SWChildProcess::Identity identity;
    std::vector<std::string> environment;  // the session's display and bus, the user's home

    // From pkexec's PKEXEC_UID while this process runs as root; none for root itself, an unknown user or a
    // process not started through pkexec.
    static std::optional<ZEMDesktopUser> FromPkexec();
    // The same for a given user id text, as PKEXEC_UID holds it.
    static std::optional<ZEMDesktopUser> ForUid(const std::string& uidText);

    // Starts xdg-open with the address as this user, detached; false when it could not be started.
    bool Open(const std::string& url) const;
};
