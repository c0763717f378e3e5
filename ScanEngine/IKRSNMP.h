#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaSNMPSecurity.h"

// Result of every SNMP session operation.
enum KRSNMPResult : int {
    KRSNMP_SUCCESS = 0,
    KRSNMP_TIMEOUT = 1,
    KRSNMP_ADDRESS_INVALID = 2,
    KRSNMP_NO_ECHO_REPLY = 3,
    KRSNMP_NOT_FOUND = 4,
    KRSNMP_FAILURE = 5,          // the raw status is kept as the last status
    KRSNMP_NOT_INITIALISED = 6,  // also: ICMP unavailable
    KRSNMP_SAME_SEED = 7,        // a walk met its seed again; the interface table could not be read
    KRSNMP_AUTHORIZATION = 8,
};

class KRSNMPEngineConfig {
  public:
    virtual ~KRSNMPEngineConfig() = default;
    int32_t Timeout = 250;  // milliseconds per try
    int32_t Retries = 2;
    int32_t Version = 2;    // 1 SNMPv1, 3 SNMPv3, anything else SNMPv2c
    std::string Community;  // empty means "public"
    uint16_t Port = 161;
};

class KRSNMPSecurity {
  public:
    virtual ~KRSNMPSecurity() = default;
    std::string UserName;
    std::string AuthKey;
    std::string PrivacyKey;
    std::string Context;                           // one context name
    int32_t SecurityLevel = SNMPV3_NOAUTH_NOPRIV;  // SNMPv3SecurityLevel
    int32_t AuthProtocol = SNMPV3_AUTH_NONE;       // SNMPv3AuthProtocol
    int32_t PrivacyProtocol = SNMPV3_PRIV_NONE;    // SNMPv3PrivacyProtocol
};

// One row of a value list or a walk: dotted OID without a leading dot, and its value.
struct KRSNMPRow {
    std::string Oid;
    std::string Value;
};
using KRSNMPRows = std::vector<KRSNMPRow>;

// Receives each finished log line of a session with the session's target text.
using KRSNMPLogCallback = void (*)(const char* target, const char* message, void* context);

// One SNMP session with one device. The scan engine, the identification and the script functions use a
// session only through this interface, so unit tests can hand them a fake.
class IKRSNMP {
  public:
    virtual ~IKRSNMP() = default;

    virtual bool mblnSetLogCallback(KRSNMPLogCallback callback, void* context) = 0;
    // config and security may be null: the session keeps what it had.
    virtual KRSNMPResult InitializeEngine(const std::string& address, std::string& sysObjectID,
                                          const KRSNMPEngineConfig* config,
                                          const KRSNMPSecurity* security) = 0;
    virtual void mSetTimeout(int32_t milliseconds, int32_t retries) = 0;
    virtual KRSNMPResult GetSNMPValue(const std::string& oid, std::string& value, bool exact,
                                      bool binary) = 0;
    virtual KRSNMPResult GetSNMPValues(KRSNMPRows& rows, bool exact, bool binary) = 0;
    virtual KRSNMPResult GetSNMPTable(const std::string& root, KRSNMPRows& rows, int rowLimit,
                                      bool binary) = 0;
    virtual KRSNMPResult GetPing(const std::string& host, int tries, int timeoutMs,
                                 bool stopAtFirstReply) = 0;
    virtual KRSNMPResult GetNetworkInfo(std::string& macAddress, std::string& subnetMask) = 0;
    virtual int32_t LastStatus() const = 0;
    // From the deadline on, every request is refused as a time-out without being sent; the time point's
    // default value means no deadline.
    virtual void mSetDeadline(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
};
