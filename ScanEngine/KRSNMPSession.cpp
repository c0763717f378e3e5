#include "ScanEngine/KRSNMPSession.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>

#include <net-snmp/library/large_fd_set.h>

#include "ScanEngine/KRSNMPLibrary.h"
#include "ScanEngine/KRSNMPMessage.h"
#include "ScanEngine/KRSNMPProtocols.h"

namespace {

// Extra time granted beyond the library's own retries before a request is given up as timed out.
constexpr auto kSafetyMargin = std::chrono::seconds(2);

int LibraryError(void* session) {
    int system = 0;
    int library = 0;
    char* text = nullptr;
    snmp_sess_error(session, &system, &library, &text);
    free(text);
    return library != 0 ? library : SNMPERR_GENERR;
}

}  // namespace

KRSNMPSession::~KRSNMPSession() {
    mClose();
}

void KRSNMPSession::mClose() {
    if (!mSession) {
        return;
    }
    const KRSNMPPdu unread = std::move(mPending.Reply);  // freed after the lock is released
    std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
    snmp_sess_close(mSession);
    mSession = nullptr;
}

bool KRSNMPSession::Open(const KRSNMPSessionParams& params) {
    mClose();
    std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
    netsnmp_session setup;
    snmp_sess_init(&setup);
    std::string peer = params.Peer;
    setup.peername = peer.data();
    setup.timeout = params.TimeoutMicroseconds;
    setup.retries = params.Retries;
    setup.callback = &KRSNMPSession::mintCallback;
    setup.callback_magic = &mPending;
    std::string community = params.Community;
    std::string user = params.UserName;
    std::string context = params.Context;
    KRSNMPKey engineId = params.EngineId;
    KRSNMPKey authKey = params.AuthKey;
    KRSNMPKey privKey = params.PrivacyKey;
    if (params.Version == 3) {
        setup.version = SNMP_VERSION_3;
        // Engine IDs are found and users kept by us; the library's own probe would wait under our lock and
        // its user set-up would keep a stale key.
        setup.flags |= SNMP_FLAGS_DONT_PROBE;
        setup.securityModel = SNMP_SEC_MODEL_USM;
        setup.securityName = user.data();
        setup.securityNameLen = user.size();
        setup.securityLevel = params.SecurityLevel;
        if (!engineId.empty()) {
            setup.securityEngineID = engineId.data();
            setup.securityEngineIDLen = engineId.size();
        }
        setup.contextName = context.data();
        setup.contextNameLen = context.size();
        const KRSNMPProtocolOid auth = KRSNMPAuthProtocolOid(params.AuthProtocol);
        setup.securityAuthProto = const_cast<oid*>(auth.Oid);
        setup.securityAuthProtoLen = auth.Length;
        const KRSNMPProtocolOid priv = KRSNMPPrivacyProtocolOid(params.PrivacyProtocol);
        setup.securityPrivProto = const_cast<oid*>(priv.Oid);
        setup.securityPrivProtoLen = priv.Length;
        if (!authKey.empty()) {
            setup.securityAuthLocalKey = authKey.data();
            setup.securityAuthLocalKeyLen = authKey.size();
        }
        if (!privKey.empty()) {
            setup.securityPrivLocalKey = privKey.data();
            setup.securityPrivLocalKeyLen = privKey.size();
        }
    } else {
        setup.version = params.Version == 1 ? SNMP_VERSION_1 : SNMP_VERSION_2c;
        setup.community = reinterpret_cast<u_char*>(community.data());
        setup.community_len = community.size();
    }
    mEngineId = params.Version == 3 ? params.EngineId : KRSNMPKey();
    mSession = snmp_sess_open(&setup);
    mTimeoutMicroseconds = params.TimeoutMicroseconds;
    mRetries = params.Retries;
    return mSession != nullptr;
}

void KRSNMPSession::SetTimeout(long microseconds, int retries) {
    mTimeoutMicroseconds = microseconds;
    mRetries = retries;
    if (!mSession) {
        return;
    }
    std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
    netsnmp_session* session = snmp_sess_session(mSession);
    if (session) {
        session->timeout = microseconds;
        session->retries = retries;
    }
}

int KRSNMPSession::mintCallback(int operation, netsnmp_session*, int requestId, netsnmp_pdu* pdu,
                                void* magic) {
    Pending* pending = static_cast<Pending*>(magic);
    // A Report about a message the agent could not authenticate or decrypt carries request ID 0; the
    // library has already matched it to our request by its message ID.
    if (!pending || (requestId != pending->RequestId && requestId != 0)) {
        return 1;
    }
    const bool report = operation == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu;
    // The library announces such a Report as a security error first and then hands over the Report
    // itself, which tells which check failed.
    // The Report only follows a security error, which brings no PDU: no reply is ever replaced (and freed)
    // here, under the lock.
    if (pending->Done && !(report && pending->Operation == NETSNMP_CALLBACK_OP_SEC_ERROR)) {
        return 1;
    }
    pending->Done = true;
    pending->Operation = operation;
    if (report) {
        pending->Reply.reset(snmp_clone_pdu(pdu));
    }
    return 1;
}

int KRSNMPSession::Exchange(KRSNMPPdu request, KRSNMPPdu& reply) {
    reply.reset();
    if (!mSession) {
        return SNMPERR_BAD_SESSION;
    }
    // The request, when the library does not take it, and a reply left from an earlier exchange are freed
    // only after the lock is released.
    const KRSNMPPdu stale = std::move(mPending.Reply);
    int socket = -1;
    {
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        mPending = Pending();
        const int requestId = snmp_sess_send(mSession, request.get());
        if (requestId == 0) {
            return LibraryError(mSession);
        }
        static_cast<void>(request.release());  // the library frees a request it has sent
        mPending.RequestId = requestId;
        netsnmp_transport* transport = snmp_sess_transport(mSession);
        socket = transport ? transport->sock : -1;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(mTimeoutMicroseconds) * (mRetries + 1) + kSafetyMargin;
    for (;;) {
        int waitMs = 1000;
        {
            std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
            if (mPending.Done) {
                break;
            }
            netsnmp_large_fd_set unused;
            netsnmp_large_fd_set_init(&unused, FD_SETSIZE);
            int numfds = 0;
            int block = 0;
            struct timeval tv = {1, 0};
            snmp_sess_select_info2(mSession, &numfds, &unused, &tv, &block);
            netsnmp_large_fd_set_cleanup(&unused);
            if (!block) {
                waitMs = static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
            }
        }
        if (std::chrono::steady_clock::now() > deadline || socket < 0) {
            break;
        }
        struct pollfd watch = {socket, POLLIN, 0};
        const int ready = poll(&watch, 1, waitMs);
        KRSNMPPdu dropped;  // freed after the lock is released
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        if (ready > 0) {
            const bool anotherEngine = mblnFromAnotherEngine(socket);
            netsnmp_large_fd_set readable;
            netsnmp_large_fd_set_init(&readable, socket + 1 > FD_SETSIZE ? socket + 1 : FD_SETSIZE);
            NETSNMP_LARGE_FD_SET(socket, &readable);
            snmp_sess_read2(mSession, &readable);
            netsnmp_large_fd_set_cleanup(&readable);
            if (anotherEngine) {
                // Whatever the library made of the message, the agent is not the engine we asked; anything
                // else arriving for this request is ignored.
                mPending.Done = true;
                dropped = std::move(mPending.Reply);
                return SNMPERR_UNKNOWN_ENG_ID;
            }
        } else if (ready == 0) {
            snmp_sess_timeout(mSession);
        }
    }
    std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
    if (!mPending.Done) {
        // Our own deadline passed: drop the request so a late answer is ignored.
        mPending.Done = true;
        return SNMPERR_TIMEOUT;
    }
    switch (mPending.Operation) {
        case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
            if (!mPending.Reply) {
                return SNMPERR_GENERR;
            }
            reply = std::move(mPending.Reply);
            return SNMPERR_SUCCESS;
        case NETSNMP_CALLBACK_OP_TIMED_OUT:
            return SNMPERR_TIMEOUT;
        case NETSNMP_CALLBACK_OP_SEC_ERROR:
            return SNMPERR_AUTHENTICATION_FAILURE;
        default:
            return LibraryError(mSession);
    }
}

bool KRSNMPSession::mblnFromAnotherEngine(int socket) const {
    if (mEngineId.empty()) {
        return false;
    }
    // The message header and the security parameters come first; the rest of the datagram is not needed.
    unsigned char head[512];
    const ssize_t got = recv(socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    KRSNMPKey engineId;
    return got > 0 && KRSNMPMessageEngineId(head, static_cast<size_t>(got), engineId) && !engineId.empty() &&
           engineId != mEngineId;
}

int KRSNMPSession::DiscoverEngineId(const std::string& peer, long timeoutMicroseconds, int retries,
                                    KRSNMPKey& engineId) {
    engineId.clear();
    KRSNMPSession probe;
    KRSNMPSessionParams params;
    params.Peer = peer;
    params.Version = 3;
    params.TimeoutMicroseconds = timeoutMicroseconds;
    params.Retries = retries;
    if (!probe.Open(params)) {
        return SNMPERR_BAD_SESSION;
    }
    KRSNMPPdu request;
    {
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        request.reset(snmp_pdu_create(SNMP_MSG_GET));
        request->version = SNMP_VERSION_3;
        request->securityModel = SNMP_SEC_MODEL_USM;
        request->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
        request->securityName = strdup("");
        request->securityNameLen = 0;
        request->contextName = strdup("");
        request->contextNameLen = 0;
    }
    KRSNMPPdu reply;  // freed after the lock below is released
    const int status = probe.Exchange(std::move(request), reply);
    if (status == SNMPERR_TIMEOUT) {
        return status;
    }
    // The library keeps the engine ID of the agent's report on the session, whatever it then makes of the
    // unauthenticated report itself.
    std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
    const netsnmp_session* session = snmp_sess_session(probe.mSession);
    if (session && session->securityEngineID && session->securityEngineIDLen > 0) {
        engineId.assign(session->securityEngineID, session->securityEngineID + session->securityEngineIDLen);
    } else if (reply && reply->securityEngineID && reply->securityEngineIDLen > 0) {
        engineId.assign(reply->securityEngineID, reply->securityEngineID + reply->securityEngineIDLen);
    }
    return engineId.empty() ? SNMPERR_UNKNOWN_ENG_ID : SNMPERR_SUCCESS;
}
