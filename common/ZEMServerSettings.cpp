/*
 * The program's identity is held process-wide. It chooses the service name, and Read uses it to
 * choose between the main and the update endpoint settings. Read fills every field with its
 * built-in default first, then overwrites each with a stored value only when that value passes its
 * check. ParseDomains lower-cases the accepted domains, so mblnIsAcceptedServerURL can compare
 * them directly with the lower-cased host of a URL.
 */
#include "common/ZEMServerSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWUrl.h"
#include "common/ZEMProductNames.h"

namespace {

// Atomic, so one thread may set the program while others read it without a lock.
std::atomic<int> gProgram{static_cast<int>(ZEMProgram::Engine)};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool IsDomainName(const std::string& name) {
    // The name is already lower case when it reaches this check, so upper-case letters count as
    // invalid. The ".." test rules out an empty label.
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// Lower-case domain names of a list; empty when any entry is malformed.
std::vector<std::string> ParseDomains(const std::string& text) {
    std::vector<std::string> domains;
    std::string entry;
    // The appended ";" flushes the last entry. Runs of separators yield empty entries, which are
    // skipped. Example: "Example.com, b.org" gives {"example.com", "b.org"}, while "a..b;c" gives
    // an empty list. Duplicates are kept.
    for (char c : text + ";") {
        if (c != ';' && c != ',' && c != ' ' && c != '\t') {
            entry += c;
            continue;
        }
        if (entry.empty()) {
            continue;
        }
        entry = Lower(entry);
        if (!IsDomainName(entry)) {
            return {};
        }
        domains.push_back(entry);
        entry.clear();
    }
    return domains;
}

// The namespace travels in a header and in an attribute: no blanks, control characters or markup.
bool IsNamespace(const std::string& text) {
    return !text.empty() && std::none_of(text.begin(), text.end(), [](unsigned char c) {
        // Everything up to and including the space (0x20) is refused, as is DEL (0x7F).
        return c <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&';
    });
}

bool IsHttpsURL(const std::string& url) {
    SWUrlParts parts;
    return SWCrackUrl(url, parts) && parts.https;
}

// A trust anchor that someone else could rewrite would let them vouch for any server.
bool IsTrustedCAFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || path[0] != '/' || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // Example: a file owned by root with mode 0644 passes. With mode 0664, or when owned by
    // another user, it fails.
    return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsWebURL(const std::string& url) {
    // Unlike the endpoints, the test page may use plain http.
    SWUrlParts parts;
    return SWCrackUrl(url, parts);
}

// Reads one text setting; a value that fails the check is logged and leaves the default.
template <typename Check>
void ReadChecked(const SWRegistryHelpers& store, const char* name, Check check, std::string& value) {
    std::string text;
    // A missing setting returns here without logging anything. The log line names the setting but
    // not its value.
    if (!store.mblnReadRegistryString(name, text)) {
        return;
    }
    if (!check(text)) {
        LogError("ZEMServerSettings - The setting %s is not valid; the built-in value is used.", name);
        return;
    }
    value = text;
}

}  // namespace

void ZEMServerSettings::SetProgram(ZEMProgram program) {
    gProgram.store(static_cast<int>(program));
}

ZEMProgram ZEMServerSettings::Program() {
    return static_cast<ZEMProgram>(gProgram.load());
}

std::string ZEMServerSettings::ServiceName() {
    switch (Program()) {
        case ZEMProgram::Updater:
            return ZEMProductNames::kUpdaterService;
        case ZEMProgram::UpdateHelper:
            return ZEMProductNames::kUpdateHelperService;
        case ZEMProgram::Engine:
        case ZEMProgram::Administrator:
            break;
    }
    // Engine and Administrator both reach this line, as does any value outside the enum.
    return ZEMProductNames::kEngineService;
}

ZEMServerSettings ZEMServerSettings::Read() {
    return Read(SWRegistryHelpers());
}

ZEMServerSettings ZEMServerSettings::Read(const SWRegistryHelpers& store) {
    ZEMServerSettings settings;
    bool update = Program() == ZEMProgram::Updater || Program() == ZEMProgram::UpdateHelper;
    settings.mstrServiceURL = update ? kDefaultUpdateServiceURL : kDefaultWebServiceURL;
    settings.mstrNamespace = update ? kDefaultUpdateServiceNamespace : kDefaultWebServiceNamespace;
    settings.mAcceptedDomains = ParseDomains(kDefaultAcceptedDomains);
    settings.mstrTestPageURL = kDefaultTestPageURL;
    // Only the two update programs are confined to the accepted domains.
    settings.mblnAcceptedDomainsOnly = update;

    ReadChecked(store, update ? kUpdateServiceURLName : kWebServiceURLName, &IsHttpsURL,
                settings.mstrServiceURL);
    ReadChecked(store, update ? kUpdateServiceNamespaceName : kWebServiceNamespaceName, &IsNamespace,
                settings.mstrNamespace);
    ReadChecked(store, kTestPageURLName, &IsWebURL, settings.mstrTestPageURL);
    ReadChecked(store, kServerCAFileName, &IsTrustedCAFile, settings.mstrCAFile);
    std::string domains;
    // The string is assigned only when it parses to at least one domain, so an empty string
    // afterwards means missing or rejected, and the defaults stay.
    ReadChecked(
        store, kAcceptedDomainsName, [](const std::string& text) { return !ParseDomains(text).empty(); },
        domains);
    if (!domains.empty()) {
        settings.mAcceptedDomains = ParseDomains(domains);
    }
    return settings;
}

bool ZEMServerSettings::mblnIsAcceptedServerURL(const std::string& url) const {
    SWUrlParts parts;
    if (!SWCrackUrl(url, parts) || !parts.https) {
        return false;
    }
    // A user part would hand "name@" text to the server; it is also the classic way to hide the real host.
    size_t authority = url.find("://") + 3;
    size_t end = url.find_first_of("/?#", authority);
    if (url.substr(authority, end == std::string::npos ? std::string::npos : end - authority).find('@') !=
        std::string::npos) {
        return false;
    }
    std::string host = Lower(parts.host);
    // Trailing dots are stripped, so "h.example.com." matches as "h.example.com".
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    bool named = std::any_of(host.begin(), host.end(), [](unsigned char c) { return std::isalpha(c); });
    for (const std::string& domain : mAcceptedDomains) {
        if (host == domain) {
            return true;
        }
        // Below the domain only at a label boundary, and never for address literals.
        if (named && host.size() > domain.size() + 1 &&
            host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
            host[host.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}
