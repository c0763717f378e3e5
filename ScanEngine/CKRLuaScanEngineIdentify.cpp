// CKRLuaScanEngine: SNMP identification (communities, the SNMPv2c upgrade, SNMPv3 contexts).
#include "ScanEngine/CKRLuaScanEngine.h"

#include <utility>
#include <vector>

namespace {

// Blanks only (the space character), as the community and context lists are written by people.
std::string TrimBlanks(const std::string& text) {
    // Text that is empty or all spaces gives empty text. Tabs are not trimmed. For example, "
    // private " becomes "private".
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// The pieces between commas of a list that ends in a comma; the text after the last comma is not a piece.
std::vector<std::string> SplitTerminated(const std::string& list) {
    // "a,b," gives "a" and "b", and "a,," gives "a" and an empty piece. Text with no comma gives
    // no pieces at all, which is why every caller appends a comma.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t comma = list.find(','); comma != std::string::npos; comma = list.find(',', start)) {
        pieces.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

}  // namespace

bool CKRLuaScanEngine::mblnIsV2cVendor(const std::string& sysObjectID) {
    if (sysObjectID.empty()) {
        return false;
    }
    // Enterprises whose devices answer SNMPv2c better than SNMPv1; a plain substring test.
    for (const char* enterprise : {"1.3.6.1.4.1.367", "1.3.6.1.4.1.253", "1.3.6.1.4.1.1129"}) {
        if (sysObjectID.find(enterprise) != std::string::npos) {
            return true;
        }
    }
    return false;
}

ScanEngineResult CKRLuaScanEngine::mintIdentifyDevice(const std::string& address,
                                                      const CKRLuaScanConfig& config,
                                                      CKRLuaScanDiscoveryInfo& discovery) {
    // The community search is skipped only when SNMPv3 is the sole version flag. Otherwise
    // communities go first, and SNMPv3 is tried only if they found no SNMP and the SNMPv3 bit is
    // set.
    if (config.SNMPVersions == SNMPVERSION_V3) {
        return mintScanSNMPv3(address, config, discovery);
    }
    const ScanEngineResult result = mintScanCommunities(address, config, discovery);
    if (result == SCANENGINE_NO_SNMP && (config.SNMPVersions & SNMPVERSION_V3)) {
        return mintScanSNMPv3(address, config, discovery);
    }
    return result;
}

ScanEngineResult CKRLuaScanEngine::mintScanCommunities(const std::string& address,
                                                       const CKRLuaScanConfig& config,
                                                       CKRLuaScanDiscoveryInfo& discovery) {
    // Cleared so that an earlier address's text does not survive into this one.
    mstrErrorText.clear();
    if (!mpSession) {
        return mintSetLastError(SCANENGINE_NO_SNMP);
    }
    KRSNMPEngineConfig attempt;
    attempt.Timeout = config.Timeouts.SNMPDiscoveryTimeout;
    attempt.Retries = config.Timeouts.SNMPRetries;
    // SNMPv2c is used from the start only when it is the only version allowed. In any other mix
    // the search starts at SNMPv1 and may upgrade below.
    attempt.Version = config.SNMPVersions == SNMPVERSION_V2C ? 2 : 1;
    attempt.Port = static_cast<uint16_t>(mintPort);

    // "a, b" becomes "a, b,", giving the pieces "a" and " b", and " b" is trimmed to "b". Empty
    // pieces, as in "a,,b,", are passed over.
    const std::string list = (config.Community.empty() ? std::string("public") : config.Community) + ",";
    std::string sysObjectID;
    bool answered = false;
    for (const std::string& piece : SplitTerminated(list)) {
        if (piece.empty()) {
            continue;
        }
        attempt.Community = TrimBlanks(piece);
        // The first community that answers stops the loop. It remains in attempt.Community, and
        // sysObjectID holds what that device reported.
        if (mpSession->InitializeEngine(address, sysObjectID, &attempt, nullptr) == KRSNMP_SUCCESS) {
            answered = true;
            break;
        }
    }
    if (!answered) {
        return mintSetLastError(SCANENGINE_NO_SNMP);
    }

    int version = attempt.Version;
    // The upgrade is tried only after an SNMPv1 answer, when SNMPv2c is allowed, and either it is
    // always wanted or the object id matches a listed enterprise.
    if (version == 1 && (config.SNMPVersions & SNMPVERSION_V2C) &&
        (config.AlwaysTrySNMPv2c || mblnIsV2cVendor(sysObjectID))) {
        KRSNMPEngineConfig upgrade = attempt;
        upgrade.Retries = 1;
        upgrade.Version = 2;
        // A new session is used so that a failed upgrade leaves the working SNMPv1 session in
        // place. Only on success does it replace mpSession.
        std::unique_ptr<IKRSNMP> session = mMakeSession();
        std::string upgradeObjectID;  // the identity read over SNMPv1 stays in use
        if (session &&
            session->InitializeEngine(address, upgradeObjectID, &upgrade, nullptr) == KRSNMP_SUCCESS) {
            mpSession = std::move(session);
            version = 2;
        }
    }
    discovery.Community = attempt.Community;
    discovery.SysObjectID = sysObjectID;
    discovery.SNMPVersion = version;
    return mintSetLastError(SCANENGINE_SCANNED);
}

ScanEngineResult CKRLuaScanEngine::mintScanSNMPv3(const std::string& address, const CKRLuaScanConfig& config,
                                                  CKRLuaScanDiscoveryInfo& discovery) {
    mstrErrorText.clear();
    if (!mpSession) {
        return mintSetLastError(SCANENGINE_NO_SNMP);
    }
    KRSNMPEngineConfig attempt;
    attempt.Timeout = config.Timeouts.SNMPDiscoveryTimeout;
    attempt.Retries = config.Timeouts.SNMPRetries;
    attempt.Version = 3;
    attempt.Port = static_cast<uint16_t>(mintPort);

    const CKRLuaSNMPSecurity& user = config.Security;
    KRSNMPSecurity security;
    security.UserName = user.UserName;
    security.AuthKey = user.AuthKey;
    security.PrivacyKey = user.PrivacyKey;
    security.SecurityLevel = user.SecurityLevel;
    security.AuthProtocol = user.AuthProtocol;
    security.PrivacyProtocol = user.PrivacyProtocol;

    // The empty context is always tried, and always last.
    const std::string list = user.ContextName.empty() ? std::string(",") : user.ContextName + ",,";
    std::string sysObjectID;
    int status = KRSNMP_FAILURE;
    for (const std::string& piece : SplitTerminated(list)) {
        // Unlike communities, empty pieces are tried here, because the empty context is meant to
        // be one of the attempts.
        security.Context = TrimBlanks(piece);
        status = mpSession->InitializeEngine(address, sysObjectID, &attempt, &security);
        if (status == KRSNMP_SUCCESS) {
            // For SNMPv3 the discovery's Community field carries the context that answered, which
            // may be empty.
            discovery.Community = security.Context;
            discovery.SysObjectID = sysObjectID;
            discovery.SNMPVersion = 3;
            return mintSetLastError(SCANENGINE_SCANNED);
        }
    }
    // Only the last attempt decides between an authorisation failure and silence.
    return mintSetLastError(status == KRSNMP_AUTHORIZATION ? SCANENGINE_SNMPV3_AUTHORIZATION
                                                           : SCANENGINE_NO_SNMP);
}
