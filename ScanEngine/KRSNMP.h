#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScanEngine/IKRSNMP.h"
#include "ScanEngine/KRSNMPOid.h"
#include "ScanEngine/KRSNMPPdu.h"

class KRSNMPSession;
struct KRSNMPSessionParams;

// Receives each value of a MIB walk: dotted OID, value text, syntax (ASN.1 tag), type name. True stops the
// walk at this value.
using KRSNMPWalkCallback = bool (*)(const char* oid, const char* value, int syntax, const char* typeName,
                                    void* userData);

// One SNMP session with one device over net-snmp: v1, v2c and v3 (USM). One object is used by one thread at
// a time; any number of objects may run on different threads at once.
class KRSNMP : public IKRSNMP {
  public:
    // Process-wide start and stop; run while no session is in use. Without an id the local engine is
    // "KRSNMPDefaultEngine".
    static void StartDefaultEngine(const char* engineId = nullptr);
    static void StopDefaultEngine();

    // Longest walk we follow, in rows and in bytes of OIDs and values; a misbehaving agent cannot keep a
    // scan thread busy or fill its memory beyond them. A walk that reaches either returns no rows.
    static constexpr int kMaxWalkRows = 100000;
    static constexpr size_t kMaxWalkBytes = 8u << 20;
    // Bounds on what a site configuration may ask for one request, and for one ping (time-out of each echo
    // request, number of echo requests).
    static constexpr int32_t kMaxTimeoutMs = 60000;
    static constexpr int32_t kMaxRetries = 20;
    // Replies without variables in a row within one walk before it is given up.
    static constexpr int kMaxEmptyReplies = 3;

    KRSNMP();
    ~KRSNMP() override;
    KRSNMP(const KRSNMP&) = delete;
    KRSNMP& operator=(const KRSNMP&) = delete;

    bool mblnSetLogCallback(KRSNMPLogCallback callback, void* context) override;
    KRSNMPResult InitializeEngine(const std::string& address, std::string& sysObjectID,
                                  const KRSNMPEngineConfig* config, const KRSNMPSecurity* security) override;
    void mSetTimeout(int32_t milliseconds, int32_t retries) override;
    KRSNMPResult GetSNMPValue(const std::string& oid, std::string& value, bool exact, bool binary) override;
    KRSNMPResult GetSNMPValues(KRSNMPRows& rows, bool exact, bool binary) override;
    KRSNMPResult GetSNMPTable(const std::string& root, KRSNMPRows& rows, int rowLimit, bool binary) override;
    KRSNMPResult GetPing(const std::string& host, int tries, int timeoutMs, bool stopAtFirstReply) override;
    KRSNMPResult GetNetworkInfo(std::string& macAddress, std::string& subnetMask) override;
    int32_t LastStatus() const override { return mLastStatus; }
    // The device walk tool's walk: every value from the start OID (none or empty: 1.3.6.1) to the end of
    // the agent's MIB, or, with stopAtEnd, to the end of the start OID's subtree; one callback per value,
    // so the caller can stop at the next value. An OID that does not increase ends it with
    // KRSNMP_SAME_SEED.
    KRSNMPResult MIBWalk(const char* startOid, bool stopAtEnd, KRSNMPWalkCallback callback, void* userData);
    void mSetDeadline(std::chrono::steady_clock::time_point deadline) override { mDeadline = deadline; }

  private:
    void mLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    KRSNMPResult mintOpenSession(const std::string& peer, std::string& failure);
    KRSNMPResult mintPrepareV3(const std::string& peer, KRSNMPSessionParams& params);
    // Finds the engine ID of the agent at the address again and opens the session anew for it, keeping the
    // session's time-out and retries.
    KRSNMPResult mintRenewEngineId();
    // Sends one request and returns its raw status: 0 with a usable reply, else a PDU error status, a
    // Report's status or a library code. Sent once more when the agent turns out to be another engine.
    int mintRequest(int command, const std::vector<KRSNMPOidValue>& oids, int maxRepetitions,
                    KRSNMPPdu& reply);
    int mintExchange(int command, const std::vector<KRSNMPOidValue>& oids, int maxRepetitions,
                     KRSNMPPdu& reply);
    KRSNMPResult mintFail(int status, KRSNMPResult result);

    // Log lines of one kind of walk: failed takes the status ("%d"), nextSeed the OID ("%s").
    struct WalkTexts {
        const char* failed;    // the status of a failed request
        const char* empty;     // a reply without variables
        const char* nextSeed;  // the OID the next request starts from; none: not logged
    };
    // What a walk's own rule makes of one variable: nothing to go on, or the walk's result. seed is the OID
    // the request started from, none for the first request.
    using WalkVisit = std::function<std::optional<KRSNMPResult>(const netsnmp_variable_list& variable,
                                                                const KRSNMPOidValue* seed)>;
    // The walk machinery both walks share: get-bulk (get-next on SNMPv1) from the start OID, each reply's
    // last variable seeding the next request, statuses mapped, replies without variables bounded.
    KRSNMPResult mintWalk(const KRSNMPOidValue& start, int maxRepetitions, const WalkTexts& texts,
                          const WalkVisit& visit);

    std::string mTarget;
    std::string mPeer;
    std::unique_ptr<KRSNMPSession> mSession;
    bool mblnInitialised = false;
    KRSNMPEngineConfig mConfig;
    KRSNMPSecurity mSecurity;
    int32_t mLastStatus = 0;
    std::chrono::steady_clock::time_point mDeadline{};
    KRSNMPLogCallback mLogCallback = nullptr;
    void* mLogContext = nullptr;
};
