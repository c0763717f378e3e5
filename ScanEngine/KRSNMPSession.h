#pragma once

#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "ScanEngine/CKRLuaSNMPSecurity.h"
#include "ScanEngine/KRSNMPKeys.h"
#include "ScanEngine/KRSNMPPdu.h"

// What a library session is opened with.
struct KRSNMPSessionParams {
    std::string Peer;  // transport address, e.g. "udp:192.0.2.10:161"
    int Version = 2;   // 1, 2 (v2c) or 3
    std::string Community;
    long TimeoutMicroseconds = 250000;
    int Retries = 2;
    // SNMPv3
    std::string UserName;
    int SecurityLevel = SNMPV3_NOAUTH_NOPRIV;
    int AuthProtocol = SNMPV3_AUTH_NONE;
    int PrivacyProtocol = SNMPV3_PRIV_NONE;
    std::string Context;
    KRSNMPKey EngineId;  // empty: only an engine-ID probe can be sent
    KRSNMPKey AuthKey;
    KRSNMPKey PrivacyKey;
};

// One library session (single-session API) and its request loop. A request is sent and its socket polled
// with the process-wide library lock released, so 25 threads wait on the network side by side.
class KRSNMPSession {
  public:
    KRSNMPSession() = default;
    ~KRSNMPSession();
    KRSNMPSession(const KRSNMPSession&) = delete;
    KRSNMPSession& operator=(const KRSNMPSession&) = delete;

    // False when the library could not open a transport for the peer.
    bool Open(const KRSNMPSessionParams& params);
    bool IsOpen() const { return mSession != nullptr; }
    void SetTimeout(long microseconds, int retries);
    long TimeoutMicroseconds() const { return mTimeoutMicroseconds; }
    int Retries() const { return mRetries; }

    // Sends the request and waits for its answer. Returns 0 with the reply (possibly a Report) or a library
    // status: SNMPERR_TIMEOUT, a USM error, another SNMPERR_ code. SNMPERR_UNKNOWN_ENG_ID: an SNMPv3 answer
    // came from another engine than the one the session was opened for. Call without the library lock.
    int Exchange(KRSNMPPdu request, KRSNMPPdu& reply);

    // Asks an agent for its engine ID with an unauthenticated request; 0 and the ID, or a library status.
    static int DiscoverEngineId(const std::string& peer, long timeoutMicroseconds, int retries,
                                KRSNMPKey& engineId);

  private:
    static int mintCallback(int operation, netsnmp_session* session, int requestId, netsnmp_pdu* pdu,
                            void* magic);
    void mClose();

    struct Pending {
        long RequestId = 0;
        bool Done = false;
        int Operation = 0;
        KRSNMPPdu Reply;  // set by the callback, under the library lock
    };

    // Whether a datagram waiting on the socket comes from another SNMPv3 engine than ours.
    bool mblnFromAnotherEngine(int socket) const;

    void* mSession = nullptr;
    KRSNMPKey mEngineId;  // SNMPv3 sessions opened for a known engine only
    Pending mPending;
    long mTimeoutMicroseconds = 0;
    int mRetries = 0;
};
