#pragma once

#include <cstdint>
#include <string>

// SNMPv3 codes of the settings: the SNMP layer's own, passed through to it unchanged.
enum SNMPv3SecurityLevel : int32_t {
    SNMPV3_NOAUTH_NOPRIV = 1,  // no authentication, no privacy
    SNMPV3_AUTH_NOPRIV = 2,    // authentication only
    SNMPV3_AUTH_PRIV = 3,      // authentication and privacy
};

enum SNMPv3AuthProtocol : int32_t {
    SNMPV3_AUTH_NONE = 1,  // no authentication
    SNMPV3_AUTH_MD5 = 2,   // HMAC-MD5
    SNMPV3_AUTH_SHA = 3,   // HMAC-SHA
};

enum SNMPv3PrivacyProtocol : int32_t {
    SNMPV3_PRIV_NONE = 1,     // no privacy
    SNMPV3_PRIV_DES = 2,      // DES
    SNMPV3_PRIV_AES128 = 4,   // AES-128
    SNMPV3_PRIV_AES192 = 20,  // AES-192
    SNMPV3_PRIV_AES256 = 21,  // AES-256
};

// The SNMPv3 user of a site.
class CKRLuaSNMPSecurity {
  public:
    CKRLuaSNMPSecurity() = default;
    CKRLuaSNMPSecurity(const CKRLuaSNMPSecurity&) = default;
    CKRLuaSNMPSecurity& operator=(const CKRLuaSNMPSecurity&) = default;
    virtual ~CKRLuaSNMPSecurity() = default;

    std::string UserName;
    std::string AuthKey;
    std::string PrivacyKey;
    std::string ContextName;  // comma-separated contexts; the empty context is always tried last
    int32_t SecurityLevel = SNMPV3_NOAUTH_NOPRIV;  // SNMPv3SecurityLevel
    int32_t AuthProtocol = SNMPV3_AUTH_NONE;       // SNMPv3AuthProtocol
    int32_t PrivacyProtocol = SNMPV3_PRIV_NONE;    // SNMPv3PrivacyProtocol
};
