// KRSNMP: session set-up, requests, walks and the ping; the network information is in KRSNMPNetworkInfo.cpp.
#include "ScanEngine/KRSNMP.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "common/SWMIBAccess.h"
#include "platform/SWIcmpEcho.h"

#include <arpa/inet.h>

#include <mutex>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "ScanEngine/KRSNMPFactory.h"
#include "ScanEngine/KRSNMPKeys.h"
#include "ScanEngine/KRSNMPLibrary.h"
#include "ScanEngine/KRSNMPProtocols.h"
#include "ScanEngine/KRSNMPSession.h"
#include "ScanEngine/KRSNMPStatus.h"
#include "ScanEngine/KRSNMPValueFormat.h"
#include "common/SWLogger.h"

// Hands out the real net-snmp session; callers keep only the IKRSNMP interface, so a test can pass
// a fake instead.
std::unique_ptr<IKRSNMP> KRMakeSNMP() {
    return std::make_unique<KRSNMP>();
}

namespace {

// The target text is cut to this many characters before it is logged or used for the peer.
constexpr size_t kMaxTargetText = 49;
// sysObjectID without its instance: InitializeEngine reads it with get-next, so the agent's answer
// is the .0 instance below it.
constexpr const char* kSysObjectId = "1.3.6.1.2.1.1.2";
// The value given to a row of GetSNMPValues that got no usable answer.
constexpr const char* kUnset = "*UNSET*";

// The library's transport text for a literal IPv4 or IPv6 address; empty for anything else (names are not
// resolved: a scan only ever hands us addresses).
std::string PeerText(const std::string& address, uint16_t port) {
    // A bracketed IPv6 literal such as "[::1]" is unwrapped to "::1" first; inet_pton would reject
    // the brackets.
    std::string host = address;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // Sized for an IPv6 address, which also holds an IPv4 one, so both parses share the buffer.
    unsigned char buffer[sizeof(struct in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), buffer) == 1) {
        return "udp:" + host + ":" + std::to_string(port);
    }
    if (inet_pton(AF_INET6, host.c_str(), buffer) == 1) {
        return "udp6:[" + host + "]:" + std::to_string(port);
    }
    return std::string();
}

// Time-outs and retries come from the site configuration, which the server sends: bounded so that one request
// can never hold a scan thread for more than KRSNMP::kMaxTimeoutMs x (KRSNMP::kMaxRetries + 1).
long BoundedMicroseconds(int32_t milliseconds) {
    // The time-out is capped at kMaxTimeoutMs before conversion; the hundredths count times 10000
    // is the microseconds the session takes.
    return static_cast<long>(KRSNMPTimeoutHundredths(std::min(milliseconds, KRSNMP::kMaxTimeoutMs))) * 10000;
}

int BoundedRetries(int32_t retries) {
    // A negative count becomes 0 (one try, no retry) and anything above kMaxRetries becomes
    // kMaxRetries.
    return std::clamp(retries, 0, KRSNMP::kMaxRetries);
}

}  // namespace

namespace {
// Whether this process can send ICMP echo requests; found once when the engine starts.
std::atomic<bool> gblnPingAvailable{false};
}  // namespace

// The library is started before the ping probe, and the flag is written atomically because every
// scan thread reads it in GetPing.
void KRSNMP::StartDefaultEngine(const char* engineId) {
    KRSNMPLibrary::Start(engineId);
    gblnPingAvailable.store(SWIcmpEcho::IsAvailable());
}

void KRSNMP::StopDefaultEngine() {
    // The flag is cleared before the library stops, so a ping asked for during shutdown is refused
    // rather than sent.
    gblnPingAvailable.store(false);
    KRSNMPLibrary::Stop();
}

KRSNMP::KRSNMP() = default;

KRSNMP::~KRSNMP() = default;

bool KRSNMP::mblnSetLogCallback(KRSNMPLogCallback callback, void* context) {
    // Both the callback and its context must be given; otherwise the previous pair stays in place
    // and false is returned.
    if (!callback || !context) {
        return false;
    }
    mLogCallback = callback;
    mLogContext = context;
    return true;
}

void KRSNMP::mLog(const char* format, ...) {
    // Without a callback the message is not even formatted.
    if (!mLogCallback) {
        return;
    }
    va_list args;
    va_start(args, format);
    const std::string message = SWFormatV(format, args);
    va_end(args);
    // Each line carries mTarget, so lines from many sessions on many threads can be told apart.
    mLogCallback(mTarget.c_str(), message.c_str(), mLogContext);
}

// Only KRSNMP_FAILURE records the raw status for LastStatus; other results leave it as the
// operation's opening reset made it.
KRSNMPResult KRSNMP::mintFail(int status, KRSNMPResult result) {
    if (result == KRSNMP_FAILURE) {
        mLastStatus = status;
    }
    return result;
}

KRSNMPResult KRSNMP::InitializeEngine(const std::string& address, std::string& sysObjectID,
                                      const KRSNMPEngineConfig* config, const KRSNMPSecurity* security) {
    if (!KRSNMPLibrary::Started()) {
        return KRSNMP_FAILURE;
    }
    // The old session is dropped first, so a failed set-up leaves the object refusing every
    // request with KRSNMP_NOT_INITIALISED.
    mSession.reset();
    mblnInitialised = false;
    // A null config or security keeps the copy from the previous call, so a caller may change only
    // one of them.
    if (config) {
        mConfig = *config;
    }
    if (security) {
        mSecurity = *security;
    }
    mTarget = address.substr(0, kMaxTargetText);
    sysObjectID.clear();
    mLastStatus = 0;

    // The peer is built from the truncated target and the port of the configuration now in force.
    mPeer = PeerText(mTarget, mConfig.Port);
    if (mPeer.empty()) {
        mLog(
            "KRSNMP::InitializeEngine - Address invalid. "
            "Failed to create the SNMP session & failed to get the system object id");
        return KRSNMP_ADDRESS_INVALID;
    }
    std::string failure;
    const KRSNMPResult opened = mintOpenSession(mPeer, failure);
    if (opened != KRSNMP_SUCCESS) {
        return opened;
    }

    // Set before the first request because GetSNMPValue refuses to run on an uninitialised
    // session.
    mblnInitialised = true;
    KRSNMPResult result = GetSNMPValue(kSysObjectId, sysObjectID, false, false);
    if (result == KRSNMP_NOT_FOUND) {
        // An agent with no sysObjectID is tried once more from the top of the tree; whatever it
        // answers first counts as reachable.
        result = GetSNMPValue("1.3.6.1", sysObjectID, false, false);
        mLog("KRSNMP::InitializeEngine - Failed to get SYS_OBJECT_ID....Trying to get SNMP value '1.3.6.1'");
    }
    // The session counts as ready only when one of the two reads succeeded, even though it stays
    // open.
    mblnInitialised = result == KRSNMP_SUCCESS;
    return result;
}

KRSNMPResult KRSNMP::mintPrepareV3(const std::string& peer, KRSNMPSessionParams& params) {
    // The placeholder passphrase is read under the library lock and stands in for an empty auth or
    // privacy key.
    const std::string placeholder = [] {
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        return KRSNMPLibrary::PlaceholderPassphrase();
    }();
    const std::string& authPhrase = mSecurity.AuthKey.empty() ? placeholder : mSecurity.AuthKey;
    const std::string& privPhrase = mSecurity.PrivacyKey.empty() ? placeholder : mSecurity.PrivacyKey;
    mLog("KRSNMP::InitializeEngine - Scanning snmpv3. Context: %s", mSecurity.Context.c_str());

    KRSNMPKey engineId;
    bool known = false;
    {
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        // Engine IDs are cached per peer text in the library, so later sessions to the same
        // address skip discovery.
        known = KRSNMPLibrary::FindEngineId(peer, engineId);
    }
    if (!known) {
        // Discovery runs outside the lock with the bounded time-out, so a slow agent does not
        // block the other scan threads.
        const int status =
            KRSNMPSession::DiscoverEngineId(peer, params.TimeoutMicroseconds, params.Retries, engineId);
        if (status != SNMPERR_SUCCESS) {
            return mintFail(status, KRSNMPResultForStatus(status, KRSNMPRequestKind::Single));
        }
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        // A discovered ID is stored so the next session to this peer can use it; a failed
        // discovery stores nothing.
        KRSNMPLibrary::StoreEngineId(peer, engineId);
    }

    KRSNMPLibrary::User user;
    user.Name = mSecurity.UserName;
    user.EngineId = engineId;
    // An authentication protocol without a hash counts as none, and privacy is kept only with
    // authentication.
    user.AuthProtocol = KRSNMPHasAuth(mSecurity.AuthProtocol) ? mSecurity.AuthProtocol : SNMPV3_AUTH_NONE;
    user.PrivacyProtocol =
        user.AuthProtocol != SNMPV3_AUTH_NONE ? mSecurity.PrivacyProtocol : SNMPV3_PRIV_NONE;
    // A privacy protocol with no known key length is dropped to none, so no privacy key is built
    // for it.
    if (KRSNMPPrivacyKeyLength(user.PrivacyProtocol) == 0) {
        user.PrivacyProtocol = SNMPV3_PRIV_NONE;
    }
    if (user.AuthProtocol != SNMPV3_AUTH_NONE) {
        const KRSNMPAuthHash hash = KRSNMPAuthHashOf(user.AuthProtocol);
        // Each key is the passphrase turned into a key with the protocol's hash, then localised to
        // this agent's engine ID.
        user.AuthKey = KRSNMPLocalizeKey(hash, KRSNMPPasswordToKey(hash, authPhrase), engineId);
        if (user.PrivacyProtocol != SNMPV3_PRIV_NONE) {
            // The localised privacy key is fitted to the length its cipher needs.
            user.PrivacyKey = KRSNMPFitPrivacyKey(
                hash, KRSNMPLocalizeKey(hash, KRSNMPPasswordToKey(hash, privPhrase), engineId),
                KRSNMPPrivacyKeyLength(user.PrivacyProtocol));
        }
    }
    {
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        // The user is registered with the library under its lock; if that fails the session is not
        // opened.
        if (!KRSNMPLibrary::ReplaceUser(user)) {
            return mintFail(SNMPERR_GENERR, KRSNMP_FAILURE);
        }
    }
    // The session takes the same names, protocols and keys the library now holds for this engine
    // ID.
    params.UserName = user.Name;
    params.SecurityLevel = mSecurity.SecurityLevel;
    params.AuthProtocol = user.AuthProtocol;
    params.PrivacyProtocol = user.PrivacyProtocol;
    params.Context = mSecurity.Context;
    params.EngineId = engineId;
    params.AuthKey = user.AuthKey;
    params.PrivacyKey = user.PrivacyKey;
    return KRSNMP_SUCCESS;
}

KRSNMPResult KRSNMP::mintOpenSession(const std::string& peer, std::string& failure) {
    KRSNMPSessionParams params;
    params.Peer = peer;
    // Both limits come from the configuration, bounded so one request cannot hold a scan thread
    // for long.
    params.TimeoutMicroseconds = BoundedMicroseconds(mConfig.Timeout);
    params.Retries = BoundedRetries(mConfig.Retries);
    if (mConfig.Version == 3) {
        params.Version = 3;
        const KRSNMPResult prepared = mintPrepareV3(peer, params);
        if (prepared != KRSNMP_SUCCESS) {
            return prepared;
        }
    } else {
        // Any version other than 1 or 3 is sent as SNMPv2c, and an empty community falls back to
        // "public".
        params.Version = mConfig.Version == 1 ? 1 : 2;
        params.Community = mConfig.Community.empty() ? "public" : mConfig.Community;
        // The community is a secret: the line names only the version.
        mLog("KRSNMP::InitializeEngine - Scanning with a community (SNMPv%s)",
             params.Version == 1 ? "1" : "2c");
    }
    auto session = std::make_unique<KRSNMPSession>();
    // On failure mSession is left untouched; InitializeEngine has already cleared it, but a
    // renewal keeps its old session.
    if (!session->Open(params)) {
        failure = "open";
        mLog("KRSNMP::InitializeEngine - Failed to bind to port %d", static_cast<int>(mConfig.Port));
        return mintFail(SNMPERR_BAD_SESSION, KRSNMP_FAILURE);
    }
    mSession = std::move(session);
    return KRSNMP_SUCCESS;
}

void KRSNMP::mSetTimeout(int32_t milliseconds, int32_t retries) {
    // Without an open session there is nothing to change, and the values are not kept for a later
    // one.
    if (mSession) {
        mSession->SetTimeout(BoundedMicroseconds(milliseconds), BoundedRetries(retries));
    }
}

int KRSNMP::mintExchange(int command, const std::vector<KRSNMPOidValue>& oids, int maxRepetitions,
                         KRSNMPPdu& reply) {
    // Cleared first so a caller never reads a reply left over from an earlier request.
    reply.reset();
    // Past the address's deadline nothing is sent; SNMPERR_TIMEOUT makes callers report it as an
    // ordinary time-out.
    if (mDeadline != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() >= mDeadline) {
        mLog("KRSNMP - The time allowed for this address has run out; the request is not sent.");
        return SNMPERR_TIMEOUT;
    }
    KRSNMPPdu request;
    {
        // PDU building goes through the shared library under its lock; the exchange itself runs
        // outside it, so threads wait on the network in parallel.
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        request.reset(snmp_pdu_create(command));
        if (!request) {
            return SNMPERR_MALLOC;
        }
        if (command == SNMP_MSG_GETBULK) {
            // With no non-repeaters every requested name is repeated up to maxRepetitions times.
            request->non_repeaters = 0;
            request->max_repetitions = maxRepetitions;
        }
        for (const KRSNMPOidValue& name : oids) {
            snmp_add_null_var(request.get(), name.data(), name.size());
        }
    }
    KRSNMPPdu answer;
    const int status = mSession->Exchange(std::move(request), answer);
    if (status != SNMPERR_SUCCESS) {
        return status;
    }
    // A report PDU carries a security-level error rather than data, and its status is returned
    // instead of a value.
    if (answer->command == SNMP_MSG_REPORT) {
        const int reported = KRSNMPReportStatus(*answer);
        answer.reset();
        if (reported == SNMPERR_UNKNOWN_ENG_ID) {
            // The agent was replaced or reset its engine: find its engine ID again next time.
            std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
            KRSNMPLibrary::ForgetEngineId(mPeer);
        }
        return reported;
    }
    // The agent's own error status is returned, not a library code, so callers compare it with
    // SNMP_ERR_ values such as SNMP_ERR_NOSUCHNAME.
    if (answer->errstat != SNMP_ERR_NOERROR) {
        const int errstat = static_cast<int>(answer->errstat);
        // The index is kept for the SNMPv1 list fallback.
        reply = std::move(answer);
        return errstat;
    }
    reply = std::move(answer);
    return SNMPERR_SUCCESS;
}

int KRSNMP::mintRequest(int command, const std::vector<KRSNMPOidValue>& oids, int maxRepetitions,
                        KRSNMPPdu& reply) {
    const int status = mintExchange(command, oids, maxRepetitions, reply);
    // The agent was replaced or its engine was reset: the engine ID we had for the address is stale. Find it
    // again and send the request once more, so the change costs no failed request.
    if (status == SNMPERR_UNKNOWN_ENG_ID && mConfig.Version == 3 && mintRenewEngineId() == KRSNMP_SUCCESS) {
        return mintExchange(command, oids, maxRepetitions, reply);
    }
    return status;
}

KRSNMPResult KRSNMP::mintRenewEngineId() {
    {
        std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
        KRSNMPLibrary::ForgetEngineId(mPeer);
    }
    mLog("KRSNMP - The agent answered from another SNMP engine; finding its engine ID again.");
    // The current limits are read before reopening, because mintOpenSession applies the configured
    // ones and any mSetTimeout change would be lost.
    const long timeout = mSession->TimeoutMicroseconds();
    const int retries = mSession->Retries();
    std::string failure;
    // The ID was forgotten just above, so the reopen discovers it again through mintPrepareV3.
    const KRSNMPResult opened = mintOpenSession(mPeer, failure);
    if (opened != KRSNMP_SUCCESS) {
        return opened;
    }
    mSession->SetTimeout(timeout, retries);
    return KRSNMP_SUCCESS;
}

KRSNMPResult KRSNMP::GetSNMPValue(const std::string& oidText, std::string& value, bool exact, bool binary) {
    // Every request needs both a successful InitializeEngine and an open session.
    if (!mblnInitialised || !mSession) {
        return KRSNMP_NOT_INITIALISED;
    }
    mLastStatus = 0;
    KRSNMPOidValue name;
    if (!KRSNMPParseOid(oidText, name)) {
        return mintFail(SNMPERR_BAD_NAME, KRSNMP_FAILURE);
    }
    KRSNMPPdu reply;
    // Exact uses get; otherwise get-next returns the first name after the one asked for.
    const int status = mintRequest(exact ? SNMP_MSG_GET : SNMP_MSG_GETNEXT, {name}, 0, reply);
    if (status != SNMPERR_SUCCESS) {
        return mintFail(status, KRSNMPResultForStatus(status, KRSNMPRequestKind::Single));
    }
    KRSNMPResult result = KRSNMP_NOT_FOUND;
    const netsnmp_variable_list* variable = reply->variables;
    // With get-next the answer must lie under the asked name: asking 1.3.6.1.2.1.1.2 and getting
    // 1.3.6.1.2.1.1.2.0 succeeds, getting 1.3.6.1.2.1.1.3.0 gives KRSNMP_NOT_FOUND and leaves
    // value untouched.
    if (variable && !KRSNMPIsException(*variable) &&
        (exact || KRSNMPOidStartsWith(variable->name, variable->name_length, name))) {
        value = KRSNMPFormatValue(*variable, binary, KRSNMPTicksForm::CountIfBinary);
        result = KRSNMP_SUCCESS;
    }
    return result;
}

KRSNMPResult KRSNMP::GetSNMPValues(KRSNMPRows& rows, bool exact, bool binary) {
    if (!mblnInitialised || !mSession) {
        return KRSNMP_NOT_INITIALISED;
    }
    mLastStatus = 0;
    std::vector<KRSNMPOidValue> names(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // Every OID is parsed before anything is sent, so one bad OID fails the whole call with no
        // request.
        if (!KRSNMPParseOid(rows[i].Oid, names[i])) {
            return mintFail(SNMPERR_BAD_NAME, KRSNMP_FAILURE);
        }
    }
    mLog("KRSNMP::GetSNMPValues - Preparing to get the values of %d OIDs.", static_cast<int>(rows.size()));
    // An empty list succeeds without a request, after the log line.
    if (rows.empty()) {
        return KRSNMP_SUCCESS;
    }
    // Rows still asked for: an SNMPv1 agent rejects the whole request for one unknown name, so that row
    // is marked unset and the request sent again without it (as a v2c agent would have answered).
    std::vector<size_t> asked(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        asked[i] = i;
    }
    for (;;) {
        std::vector<KRSNMPOidValue> request;
        request.reserve(asked.size());
        for (size_t index : asked) {
            request.push_back(names[index]);
        }
        KRSNMPPdu reply;
        const int status = mintRequest(exact ? SNMP_MSG_GET : SNMP_MSG_GETNEXT, request, 0, reply);
        if (status == SNMP_ERR_NOSUCHNAME && mConfig.Version == 1) {
            // errindex counts from 1 within the request just sent: with rows A, B, C and index 2,
            // B is marked unset and A, C are asked again.
            const long bad = reply ? reply->errindex : 0;
            mLog("KRSNMP::GetSNMPValues - Call to get / get_next failed. Status: %d", status);
            // An index outside the request cannot name a row, so the call gives up as not found.
            if (bad < 1 || static_cast<size_t>(bad) > asked.size()) {
                return KRSNMP_NOT_FOUND;
            }
            rows[asked[bad - 1]].Value = kUnset;
            asked.erase(asked.begin() + (bad - 1));
            // Each round removes one row, so the loop ends at the latest when none is left.
            if (asked.empty()) {
                return KRSNMP_SUCCESS;
            }
            continue;
        }
        if (status != SNMPERR_SUCCESS) {
            mLog("KRSNMP::GetSNMPValues - Call to get / get_next failed. Status: %d", status);
            return mintFail(status, KRSNMPResultForStatus(status, KRSNMPRequestKind::List));
        }
        // Answers are matched to rows by position in the request, so asked[i] maps the i-th answer
        // back to its row.
        size_t i = 0;
        for (const netsnmp_variable_list* variable = reply->variables; variable && i < asked.size();
             variable = variable->next_variable, ++i) {
            KRSNMPRow& row = rows[asked[i]];
            row.Value = kUnset;
            if (!KRSNMPIsException(*variable) &&
                (exact || KRSNMPOidStartsWith(variable->name, variable->name_length, names[asked[i]]))) {
                row.Value = KRSNMPFormatValue(*variable, binary, KRSNMPTicksForm::CountIfBinary);
            }
        }
        return KRSNMP_SUCCESS;
    }
}

KRSNMPResult KRSNMP::mintWalk(const KRSNMPOidValue& start, int maxRepetitions, const WalkTexts& texts,
                              const WalkVisit& visit) {
    // SNMPv1 has no get-bulk: walk it with get-next.
    const int command = mConfig.Version == 1 ? SNMP_MSG_GETNEXT : SNMP_MSG_GETBULK;
    KRSNMPOidValue request = start;
    bool seeded = false;
    // Counts consecutive replies without values; the same request is sent again each time until
    // kMaxEmptyReplies is passed.
    int emptyReplies = 0;
    for (;;) {
        KRSNMPPdu reply;
        const int status = mintRequest(command, {request}, maxRepetitions, reply);
        if (status != SNMPERR_SUCCESS) {
            mLog(texts.failed, status);
            return mintFail(status, KRSNMPResultForStatus(status, KRSNMPRequestKind::Walk));
        }
        if (!reply->variables) {
            mLog("%s", texts.empty);
            if (++emptyReplies > kMaxEmptyReplies) {
                mLog("KRSNMP - The agent kept returning no values; the walk stops.");
                return mintFail(SNMPERR_GENERR, KRSNMP_FAILURE);
            }
            continue;
        }
        emptyReplies = 0;
        const netsnmp_variable_list* last = nullptr;
        for (const netsnmp_variable_list* variable = reply->variables; variable;
             variable = variable->next_variable) {
            // The seed is passed only after the first round, so the first answer is never compared
            // with the start name.
            if (const std::optional<KRSNMPResult> result = visit(*variable, seeded ? &request : nullptr)) {
                return *result;
            }
            last = variable;
        }
        // The next request starts from the last name of this reply; the loop above ran at least
        // once, so last is set.
        request.assign(last->name, last->name + last->name_length);
        seeded = true;
        if (texts.nextSeed) {
            mLog(texts.nextSeed, KRSNMPFormatOid(request.data(), request.size()).c_str());
        }
    }
}

KRSNMPResult KRSNMP::GetSNMPTable(const std::string& root, KRSNMPRows& rows, int rowLimit, bool binary) {
    if (!mblnInitialised || !mSession) {
        return KRSNMP_NOT_INITIALISED;
    }
    mLastStatus = 0;
    // Rows are cleared first, so every result, failure included, starts from an empty list.
    rows.clear();
    KRSNMPOidValue rootName;
    if (!KRSNMPParseOid(root, rootName)) {
        return mintFail(SNMPERR_BAD_NAME, KRSNMP_FAILURE);
    }
    // A limit of 0 or below -1 succeeds with no rows and no request; -1 means no limit.
    if (rowLimit == 0 || rowLimit < -1) {
        return KRSNMP_SUCCESS;
    }
    // Small limits ask for just that many per bulk request: a limit of 3 asks 3, while 50 or -1
    // ask 10.
    const int maxRepetitions = (rowLimit >= 1 && rowLimit <= 9) ? rowLimit : 10;
    static const WalkTexts kTexts = {"KRSNMP::GetSNMPTable - Call to get_bulk() failed. Status: %d",
                                     "KRSNMP::GetSNMPTable - get_bulk() succeeded, but returned 0 values",
                                     nullptr};
    // Each row must come after this name, starting from the root, so a misordered agent cannot
    // keep the walk going forever.
    KRSNMPOidValue previous = rootName;
    int count = 0;
    size_t bytes = 0;
    return mintWalk(rootName, maxRepetitions, kTexts,
                    [&](const netsnmp_variable_list& variable,
                        const KRSNMPOidValue* seed) -> std::optional<KRSNMPResult> {
                        // An exception value such as the end of the MIB view ends the table with
                        // the rows read so far.
                        if (KRSNMPIsException(variable)) {
                            return KRSNMP_SUCCESS;
                        }
                        if (seed && KRSNMPCompareOid(variable.name, variable.name_length, seed->data(),
                                                     seed->size()) == 0) {
                            mLog(
                                "KRSNMP::GetSNMPTable - Retrieved the same value as our last seed.  "
                                "THIS SHOULD NEVER HAPPEN");
                            return KRSNMP_SAME_SEED;
                        }
                        // The first name outside the root is the end of the table.
                        if (!KRSNMPOidStartsWith(variable.name, variable.name_length, rootName)) {
                            return KRSNMP_SUCCESS;
                        }
                        if (KRSNMPCompareOid(variable.name, variable.name_length, previous.data(),
                                             previous.size()) <= 0) {
                            // A misordered row keeps the rows before it; stopping here still ends any loop.
                            mLog(
                                "KRSNMP::GetSNMPTable - The agent returned an OID that does not increase; "
                                "the walk stops with the %d rows read so far.",
                                count);
                            return KRSNMP_SUCCESS;
                        }
                        ++count;
                        if (rowLimit != -1 && count > rowLimit) {
                            return KRSNMP_SUCCESS;
                        }
                        std::string oid = KRSNMPFormatOid(variable.name, variable.name_length);
                        std::string value = KRSNMPFormatValue(variable, binary, KRSNMPTicksForm::Text);
                        bytes += oid.size() + value.size();
                        // Past either cap the rows read so far are dropped and their memory freed,
                        // and the walk fails with SNMPERR_TOO_LONG.
                        if (count > kMaxWalkRows || bytes > kMaxWalkBytes) {
                            mLog(
                                "KRSNMP::GetSNMPTable - The walk passed its limit of %d rows or %zu bytes; "
                                "it stops without rows.",
                                kMaxWalkRows, kMaxWalkBytes);
                            KRSNMPRows().swap(rows);
                            return mintFail(SNMPERR_TOO_LONG, KRSNMP_FAILURE);
                        }
                        rows.push_back({std::move(oid), std::move(value)});
                        previous.assign(variable.name, variable.name + variable.name_length);
                        // With a limit of -1 the count never matches, so only the table's end, an
                        // exception or a cap stops the walk.
                        if (count == rowLimit) {
                            return KRSNMP_SUCCESS;
                        }
                        return std::nullopt;
                    });
}

KRSNMPResult KRSNMP::GetPing(const std::string& host, int tries, int timeoutMs, bool stopAtFirstReply) {
    // Set before any check so even the failure lines name the host.
    mTarget = host.substr(0, kMaxTargetText);
    if (!gblnPingAvailable.load()) {
        mLog("KRSNMP::GetPing - Failed to loaded the Ping dll");
        return KRSNMP_NOT_INITIALISED;
    }
    uint32_t address = 0;  // network order
    // The all-ones address is refused as well as a host that cannot be resolved.
    if (!SWMIBAccess().ResolveAddress(host, address) || address == 0xFFFFFFFFu) {
        mLog("KRSNMP::GetPing - Failed to get an IP address");
        return KRSNMP_ADDRESS_INVALID;
    }
    // One socket per scan thread for all of its addresses, not one opened and closed for each.
    SWIcmpEcho& echo = SWIcmpEcho::ForThisThread();
    if (!echo.IsOpen()) {
        mLog("KRSNMP::GetPing - Failed created a ICMP echo request handle");
        return KRSNMP_NOT_INITIALISED;
    }
    // Tries and time-out come from the site configuration too: bounded like those of an SNMP request.
    const int boundedTries = std::min(tries, static_cast<int>(kMaxRetries));
    const int boundedTimeoutMs = std::clamp(timeoutMs, 0, static_cast<int>(kMaxTimeoutMs));
    KRSNMPResult result = KRSNMP_NO_ECHO_REPLY;
    for (int i = 0; i < boundedTries; ++i) {
        // Without stopAtFirstReply every try is sent, and one reply among them is enough for
        // success.
        if (echo.SendEcho(address, boundedTimeoutMs) > 0) {
            mLog("KRSNMP::GetPing - Successfully received a reply to the ping");
            result = KRSNMP_SUCCESS;
            if (stopAtFirstReply) {
                break;
            }
        }
    }
    return result;
}
