/*
 * An HTTP client on libcurl for SOAP calls, connection tests and file downloads, directly or
 * through a fixed or script-chosen proxy. SetURL must come first: it resolves the proxy, parses
 * the URL and builds the one easy handle kept in mConnection. Without it, TestURL, SoapCall and
 * DownloadToFile return kNoConnection. Each request fills a Transfer, which the header, write and
 * progress callbacks update while mlngSendRequest runs. That loop makes up to five attempts and
 * answers 401 and 407 challenges with a chosen authentication scheme. Results come back as status
 * constants, with the reason left in mstrErrorText.
 */
#include "common/SWWinHTTP2.h"

#include "common/XmlUtils.h"

#include "common/SWText.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/SWAutoProxy.h"
#include "common/SWLogger.h"
#include "common/SWProgramLog.h"
#include "common/SWProxyConfig.h"
#include "common/SWUrl.h"
#include "platform/SWFileOps.h"
#include "platform/SWFileReplacement.h"

namespace {

// Bounds the attempts of one request, so authentication challenges can cause at most four retries.
constexpr int kMaxAttempts = 5;
constexpr long kMaxRedirects = 10;
constexpr long kMaxCallSeconds = 600;        // one SOAP call or connection test, from start to end
constexpr long kMaxDownloadSeconds = 14400;  // one update file
// A 1 MiB ceiling for the auto-proxy script. It is used both as libcurl's file-size limit and as
// the transfer cap.
constexpr uint64_t kMaxScript = 1u << 20;
constexpr long kMaxScriptSeconds = 60;  // the auto-proxy script, fetched before each call's own transfer
// These numbers are only logged: one when the script could not be fetched, the other when it could
// not be evaluated.
constexpr int kScriptDownloadFailed = 12167;
constexpr int kScriptUnreadable = 12166;
constexpr const char* kNoConnectionText = "Unable to continue, please call SetURL method first.";

// curl_global_init must run once, before any handle exists, and is not thread-safe. std::call_once
// gives every instance one shared initialisation, even when constructors race.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// The TLS handshake and certificate errors. They only add an "SSL Failure" log line; the returned
// code stays the one mlngTranslateCurlCode gives.
bool IsSslFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

// Maps the class's authentication constants to libcurl bit masks. kAuthNone and any unknown value
// select no scheme.
long CurlAuthMask(int32_t scheme) {
    switch (scheme) {
        case SWWinHTTP2::kAuthBasic:
            return static_cast<long>(CURLAUTH_BASIC);
        case SWWinHTTP2::kAuthNTLM:
            return static_cast<long>(CURLAUTH_NTLM);
        case SWWinHTTP2::kAuthDigest:
            return static_cast<long>(CURLAUTH_DIGEST);
        case SWWinHTTP2::kAuthNegotiate:
            return static_cast<long>(CURLAUTH_NEGOTIATE);
        default:
            return static_cast<long>(CURLAUTH_NONE);
    }
}

bool IsValidProxy(const std::string& proxy) {
    std::string text = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    CURLU* url = curl_url();
    if (url == nullptr) {
        return false;
    }
    bool valid = false;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != '\0') {
            std::string name = SWLower(scheme);
            valid = name == "http" || name == "https" || name == "socks4" || name == "socks4a" ||
                    name == "socks5" || name == "socks5h";
        }
        // curl_free does nothing for null, so both strings are released whether or not each get
        // succeeded.
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(url);
    return valid;
}

// Returns the host name cut at its first dot, e.g. "ws01.corp.example" gives "ws01". The size
// passed leaves the last zeroed byte as a terminator if gethostname truncates. On failure the
// result is "".
std::string ShortHostName() {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) {
        return "";
    }
    std::string name(host);
    return name.substr(0, name.find('.'));
}

}  // namespace

// One Connection is built by each successful SetURL and reused by every request after it. curl
// keeps the address of errorBuffer, so the buffer lives in this heap object, whose address stays
// fixed while mConnection holds it.
struct SWWinHTTP2::Connection {
    Easy curl;
    SWUrlParts url;
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

// Per-request state that libcurl's callbacks reach through the HEADERDATA, WRITEDATA and
// XFERINFODATA pointers. The caller sets the fields up to cap: the sink, its target and the byte
// limit for the body. The rest records what happened during an attempt.
struct SWWinHTTP2::Transfer {
    Sink sink = Sink::Discard;
    std::string* text = nullptr;
    int fd = -1;
    ProgressCallback progress = nullptr;
    void* userData = nullptr;
    const CancelCheck* cancelCheck = nullptr;
    uint64_t cap = 0;
    // Filled while the transfer runs.
    CURL* curl = nullptr;
    uint64_t received = 0;
    bool cancelled = false;
    bool tooLarge = false;
    int writeErrno = 0;
    bool stoppedAtAnswer = false;
    std::vector<std::string> challenges;

    // Runs before every attempt, so a retry after a 401 or 407 never adds to the previous answer.
    // Flags and challenges are cleared, the text emptied, and the file truncated and rewound to
    // offset 0.
    void Reset() {
        received = 0;
        cancelled = tooLarge = stoppedAtAnswer = false;
        writeErrno = 0;
        challenges.clear();
        if (text != nullptr) {
            text->clear();
        }
        if (fd >= 0 && ftruncate(fd, 0) == 0) {
            lseek(fd, 0, SEEK_SET);
        }
    }
};

// libcurl calls this once per header line, status lines included. Only the first word of an
// authenticate header is kept. "Proxy-Authenticate: NTLM" adds "NTLM"; "WWW-Authenticate: Digest
// realm=x" adds "Digest". Returning the full length keeps the transfer going.
size_t SWWinHTTP2::mHeaderCallback(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    size_t length = size * count;
    std::string line(data, length);
    // This status line starts every answer, including redirects and libcurl's own authentication
    // round trips.
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->challenges.clear();  // a new answer: only its own challenges count
        return length;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
        return length;
    }
    std::string name = SWLower(line.substr(0, colon));
    if (name == "proxy-authenticate" || name == "www-authenticate") {
        std::string value = line.substr(colon + 1);
        size_t begin = value.find_first_not_of(" \t");
        if (begin != std::string::npos) {
            size_t end = value.find_first_of(" \t\r\n,", begin);
            transfer->challenges.push_back(value.substr(begin, end - begin));
        }
    }
    return length;
}

// Keeps only the body of a 200 answer. Any other body is accepted and dropped. Returning fewer
// bytes than given makes libcurl abort the transfer with a write error, and mTransferOutcome then
// reads the reason from the flags set here.
size_t SWWinHTTP2::mWriteCallback(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        return length;  // bodies of other answers are not read
    }
    // A connection test needs only the 200: it stops at the first body byte, and mTransferOutcome
    // turns that into kSuccess.
    if (transfer->sink == Sink::Discard) {
        transfer->stoppedAtAnswer = true;
        return 0;
    }
    // Checked before counting, so received never passes cap. With cap 100 and 90 already received,
    // a 20-byte chunk is refused.
    if (transfer->received + length > transfer->cap) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->received += length;
    if (transfer->sink == Sink::Text) {
        transfer->text->append(data, length);
        return length;
    }
    if (length == 0) {
        return 0;
    }
    // The caller's callback gets each chunk's size before it is written; returning true cancels
    // the download.
    if (transfer->progress != nullptr &&
        transfer->progress(transfer->userData, static_cast<uint32_t>(length))) {
        transfer->cancelled = true;
        return 0;
    }
    std::string errorText;
    errno = 0;
    // errno is cleared first, so a failure that sets no errno is reported as EIO rather than a
    // stale value.
    if (!SWFileOps::WriteAll(transfer->fd, std::string_view(data, length), errorText)) {
        transfer->writeErrno = errno != 0 ? errno : EIO;
        return 0;
    }
    return length;
}

SWWinHTTP2::SWWinHTTP2(const std::string& userAgent, MessageCallback callback)
    : mstrUserAgent(userAgent), mCallback(std::move(callback)), mstrComputerName(ShortHostName()) {
    GlobalInit();
}

SWWinHTTP2::~SWWinHTTP2() {
    // Overwrites the proxy password's bytes before the string's memory is released.
    explicit_bzero(mstrProxyPassword.data(), mstrProxyPassword.size());
}

void SWWinHTTP2::SetTimeouts(uint32_t connectMs, uint32_t sendReceiveMs) {
    mlngConnectTimeout = connectMs;
    mlngSendReceiveTimeout = sendReceiveMs;
}

void SWWinHTTP2::SetAllowAutoLogon(bool allow) {
    mblnAllowAutoLogon = allow;
}

void SWWinHTTP2::SetIgnoreCertificateErrors(bool ignore) {
    // Verification cannot be turned off; asking for it only leaves a log line.
    if (ignore) {
        mLog("Certificate errors are never ignored; the server's certificate is verified.");
    }
}

// "NONE" marks that no script is used. An empty member means discovery has not run yet (see
// mGetAutoProxy). Passing an empty URL here therefore turns scripts off rather than starting
// discovery.
void SWWinHTTP2::SetAutoProxyURL(const std::string& scriptUrl) {
    mstrAutoProxyURL = scriptUrl.empty() ? "NONE" : scriptUrl;
}

std::string SWWinHTTP2::GetAutoProxyURL() const {
    return mstrAutoProxyURL == "NONE" ? "" : mstrAutoProxyURL;
}

void SWWinHTTP2::SetCAFile(const std::string& path) {
    mstrCAFile = path;
}

void SWWinHTTP2::SetCancelCheck(CancelCheck check) {
    mCancelCheck = std::move(check);
}

// Returning non-zero makes libcurl abort the transfer. The cancelled flag lets mTransferOutcome
// report kCancelled instead of a curl failure.
int SWWinHTTP2::mProgressCallback(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->cancelCheck != nullptr && (*transfer->cancelCheck)()) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

// A single limit covers both text answers and downloads.
void SWWinHTTP2::SetMaxReplySize(uint64_t bytes) {
    mMaxTextReply = bytes;
    mMaxDownload = bytes;
}

void SWWinHTTP2::SetRedirectCheck(RedirectCheck check) {
    mRedirectCheck = std::move(check);
}

// Runs before each request libcurl sends, redirect targets included. The configured URL always
// passes; any other effective URL must be approved by mRedirectCheck. A refusal aborts the
// transfer and keeps the target for the error text. SetURL registers this only when a check is
// set.
int SWWinHTTP2::mPrerequestCallback(void* context, char*, char*, int, int) {
    auto* self = static_cast<SWWinHTTP2*>(context);
    const char* next = nullptr;
    curl_easy_getinfo(self->mConnection->curl.get(), CURLINFO_EFFECTIVE_URL, &next);
    if (next == nullptr || self->mstrURL == next || self->mRedirectCheck(next)) {
        return CURL_PREREQFUNC_OK;
    }
    self->mstrRefusedRedirect = next;
    return CURL_PREREQFUNC_ABORT;
}

void SWWinHTTP2::SetComputerIdentity(const std::string& computerName, const std::string& joinedDomain) {
    mstrComputerName = computerName;
    mstrJoinedDomain = joinedDomain;
}

// Formats a printf-style message and passes it to the callback at level 1. Nothing is formatted
// when no callback is set.
void SWWinHTTP2::mLog(const char* format, ...) {
    if (!mCallback) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = SWFormatV(format, args);
    va_end(args);
    mCallback(text, 1);
}

void SWWinHTTP2::mApplyCommonOptions(void* handle, bool https) const {
    CURL* curl = static_cast<CURL*>(handle);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, mstrUserAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(mlngConnectTimeout));
    // Send and receive time-outs are time without progress, not a bound on the whole transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Converts the millisecond time-out to whole seconds, rounding up, with at least one second.
    // 1500 ms gives 2 s and 0 gives 1 s below 1 byte per second.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<uint32_t>(1, (mlngSendReceiveTimeout + 999) / 1000)));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 51200L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects never leave HTTPS for plain HTTP.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // TLS 1.2 is the lowest version accepted, both from the server and from an HTTPS proxy.
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // Without a CA file, libcurl uses its default certificate store.
    if (!mstrCAFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, mstrCAFile.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, mstrCAFile.c_str());
    }
}

bool SWWinHTTP2::SetURL(const std::string& url, int32_t proxyType, const std::string& proxy,
                        const std::string& proxyUser, const std::string& proxyPassword) {
    // The old connection and proxy login are dropped before anything can fail. A failed SetURL
    // therefore leaves no connection, and later calls return kNoConnection.
    mConnection.reset();
    explicit_bzero(mstrProxyPassword.data(), mstrProxyPassword.size());
    mstrProxyUser.clear();
    mstrProxyPassword.clear();

    auto connection = std::make_unique<Connection>();
    connection->curl.reset(curl_easy_init());
    if (!connection->curl) {
        mstrErrorText = "Unable to connect, no valid internet handle.";
        return false;
    }
    mstrURL = url;
    mstrProxyUser = proxyUser;
    mstrProxyPassword = proxyPassword;
    // proxyType 0 means direct, 1 means the auto-proxy script, and any other value means the proxy
    // string given.
    if (proxyType == 0) {
        mstrProxy.clear();
    } else if (proxyType == 1) {
        mGetAutoProxy(url, mstrProxy);
    } else {
        mstrProxy = proxy;
        bool socks = false;
        // A list of per-scheme entries still names one proxy for this URL.
        if (proxy.find('=') != std::string::npos && !SWPickProxyFromList(url, proxy, mstrProxy, socks)) {
            mstrProxy.clear();
        }
    }

    CURL* curl = connection->curl.get();
    if (mstrProxy.empty()) {
        mLog("No proxy defined.");
        curl_easy_setopt(curl, CURLOPT_PROXY, "");  // also keeps curl off the proxy variables
    } else {
        // A proxy URL may carry a login; that part never reaches the log.
        size_t at = mstrProxy.rfind('@');
        size_t scheme = mstrProxy.find("://");
        std::string shown = at == std::string::npos
                                ? mstrProxy
                                : (scheme == std::string::npos ? "" : mstrProxy.substr(0, scheme + 3)) +
                                      mstrProxy.substr(at + 1);
        mLog("Setting proxy server to: %s", shown.c_str());
        if (!IsValidProxy(mstrProxy)) {
            mLog("Failed to set proxy option.");
            mstrErrorText = "The proxy address is invalid.";
            return false;
        }
        curl_easy_setopt(curl, CURLOPT_PROXY, mstrProxy.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");  // no bypass list, whatever no_proxy says

    // The URL is parsed after the proxy was handled. Each failure returns before mConnection is
    // set, so the new handle is freed with the local unique_ptr.
    if (!SWCrackUrl(url, connection->url)) {
        mstrErrorText = "Unable to parse the URL.";
        return false;
    }
    mblnHttps = connection->url.https;
    mApplyCommonOptions(curl, mblnHttps);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, connection->errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The callbacks are set once here. Their data pointers are attached per request in
    // mAttachTransfer and cleared again by RequestDetach.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &SWWinHTTP2::mHeaderCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &SWWinHTTP2::mWriteCallback);
    if (mRedirectCheck) {
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &SWWinHTTP2::mPrerequestCallback);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
    }

    mLog("Successfully set URL to: %s", url.c_str());
    mstrURLPath = connection->url.path;
    // Assigned last, so mConnection only ever holds a fully configured handle.
    mConnection = std::move(connection);
    return true;
}

namespace {

// The handle outlives each request: leave it no pointer into one request's data.
class RequestDetach {
  public:
    // mlngSendRequest creates this after the header list and before attaching the transfer. It is
    // destroyed before the Slist declared above it, so curl stops pointing at the list before the
    // list is freed.
    explicit RequestDetach(CURL* curl) : mCurl(curl) {}
    RequestDetach(const RequestDetach&) = delete;
    RequestDetach& operator=(const RequestDetach&) = delete;
    ~RequestDetach() {
        curl_easy_setopt(mCurl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(mCurl, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(mCurl, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(mCurl, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(mCurl, CURLOPT_XFERINFODATA, nullptr);
        // Progress reporting is turned off again, so a later request without a cancel check cannot
        // call into a Transfer that no longer exists.
        curl_easy_setopt(mCurl, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(mCurl, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(mCurl, CURLOPT_PROXYPASSWORD, nullptr);
    }

  private:
    CURL* mCurl;
};

// The three fixed headers come first. "Expect:" with no value stops libcurl from sending "Expect:
// 100-continue" on a POST. The caller's headers follow in the order given.
Slist RequestHeaders(const std::vector<std::string>& headers) {
    Slist list;
    for (const char* fixed : {"Pragma: no-cache", "Cache-Control: no-cache", "Expect:"}) {
        list.reset(curl_slist_append(list.release(), fixed));
    }
    for (const std::string& header : headers) {
        list.reset(curl_slist_append(list.release(), header.c_str()));
    }
    return list;
}

void SetRequestBody(CURL* curl, const char* verb, const std::string& body) {
    // Only "POST" sends a body; any other verb is sent as GET. POSTFIELDS points into body without
    // a copy, so body must outlive curl_easy_perform.
    if (std::string(verb) == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
}

// What one attempt got back, with the answers libcurl reports as failures counted as answers.
struct Answer {
    CURLcode code = CURLE_OK;
    long status = 0;
    bool tunnelRefused = false;
    bool authAnswer = false;
};

Answer ReadAnswer(CURL* curl, CURLcode code) {
    Answer answer;
    answer.code = code;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // A proxy that refuses the tunnel (407 to CONNECT included) answered all the same.
    long connectCode = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // Example: a proxy that answers CONNECT with 407 makes curl fail. The status becomes 407 all
    // the same, so the login loop can try again.
    answer.tunnelRefused = code != CURLE_OK && connectCode >= 300;
    if (answer.tunnelRefused) {
        answer.status = connectCode;
    }
    // Proxies often drop the connection right after a 407, before the request body was sent; the
    // answer arrived all the same and its body is never read.
    answer.authAnswer = (answer.status == 401 || answer.status == 407) &&
                        (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE);
    return answer;
}

}  // namespace

// The stored pointer refers to the member mCancelCheck. It therefore needs this object, not the
// caller's argument, to stay alive while the transfer runs.
void SWWinHTTP2::mAttachCancelCheck(void* handle, Transfer& transfer) {
    // libcurl asks at least once a second, also while nothing arrives: a slow server cannot delay a cancel.
    if (mCancelCheck) {
        CURL* curl = handle;
        transfer.cancelCheck = &mCancelCheck;
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &SWWinHTTP2::mProgressCallback);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
}

void SWWinHTTP2::mAttachTransfer(void* handle, Transfer& transfer) {
    CURL* curl = handle;
    transfer.curl = curl;
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    mAttachCancelCheck(curl, transfer);
    // Lets libcurl refuse at once when the server announces a larger size. mWriteCallback still
    // enforces the cap on the bytes actually received.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.cap));
}

// Runs before each attempt. The first attempt always has kAuthNone, so no credentials are sent
// until a 407 or 401 has led mblnNextLogin to name a scheme.
void SWWinHTTP2::mOfferProxyLogin(void* handle, int32_t scheme) {
    CURL* curl = handle;
    // No logged-on credentials exist here to offer, so the auto-logon policy changes nothing on the wire.
    if (scheme == kAuthNone || mstrProxyUser.empty() || mstrProxyPassword.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, nullptr);
        return;
    }
    mLog("Proxy authentication required, using stored proxy user and password. Authentication scheme: %d",
         scheme);
    std::string user = mstrProxyUser;
    if (scheme == kAuthNTLM || scheme == kAuthNegotiate) {
        // For NTLM and Negotiate the user is qualified with the joined domain, e.g. "alice"
        // becomes "CORP\alice".
        user = mstrQualifyUser(user, mstrJoinedDomain);
    }
    mLog("Proxy authentication, using user: %s", user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CurlAuthMask(scheme));
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, mstrProxyPassword.c_str());
}

// The order of the checks decides which reason wins. A cancel beats a refused redirect, which
// beats an oversized answer, which beats a write error. nullopt means the attempt must be judged
// by its status and curl code.
std::optional<int32_t> SWWinHTTP2::mTransferOutcome(const Transfer& transfer, int curlCode) {
    if (transfer.cancelled) {
        mstrErrorText = "The request was cancelled.";
        return kCancelled;
    }
    if (!mstrRefusedRedirect.empty()) {
        mstrErrorText = "Refused a redirect to " + mstrRefusedRedirect + ".";
        return kFailure;
    }
    if (transfer.tooLarge || curlCode == CURLE_FILESIZE_EXCEEDED) {
        mstrErrorText = SWFormat("The server's answer is larger than %llu bytes.",
                                 static_cast<unsigned long long>(transfer.cap));
        return kFailure;
    }
    if (transfer.writeErrno != 0) {
        mstrErrorText = SWFormat("Unable to write the download file. Error: %d", transfer.writeErrno);
        return kFailure;
    }
    if (transfer.stoppedAtAnswer) {
        return kSuccess;
    }
    return std::nullopt;
}

// Decides whether another attempt is worth making. It returns false when the status repeats,
// meaning the previous login failed, or when the answer named no scheme. Otherwise it picks the
// scheme and records the status.
bool SWWinHTTP2::mblnNextLogin(void* handle, const Transfer& transfer, long status, long& previousStatus,
                               int32_t& scheme) {
    mLog("Permission denied: %ld.", status);
    // A redirect elsewhere starts afresh. libcurl counts its own authentication round trips as
    // redirects too: those stay on the URL and must not buy a wrong login further tries (each one a
    // failed logon that may lock a domain account).
    const char* reached = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_EFFECTIVE_URL, &reached);
    if (reached != nullptr && mstrURL != reached) {
        previousStatus = 0;
    }
    // Example: a 407, then another 407 after credentials were offered, stops the loop. A 401 after
    // a 407 is a new status and earns one more attempt.
    if (status == previousStatus || transfer.challenges.empty()) {
        return false;
    }
    scheme = mlngChooseAuthScheme(transfer.challenges, status == 407,
                                  status == 407 && !mstrProxyUser.empty() && !mstrProxyPassword.empty());
    previousStatus = status;
    return true;
}

// For a curl failure, sets an error text with libcurl's detail and maps the code. Otherwise
// returns result unchanged, leaving an error text only for a non-200 status.
int32_t SWWinHTTP2::mlngFinishRequest(int curlCode, int32_t result) {
    auto code = static_cast<CURLcode>(curlCode);
    if (code != CURLE_OK) {
        if (IsSslFailure(code)) {
            mLog("SSL Failure. Failure code: %x", static_cast<unsigned>(code));
        }
        const char* detail =
            mConnection->errorBuffer[0] != '\0' ? mConnection->errorBuffer : curl_easy_strerror(code);
        mstrErrorText = SWFormat("Unexpected error occurred: %d (%s)", static_cast<int>(code), detail);
        return mlngTranslateCurlCode(code);
    }
    if (mlngHTTPStatus != 0 && mlngHTTPStatus != 200) {
        mstrErrorText = SWFormat("Internet returned error code: %d", mlngHTTPStatus);
    }
    return result;
}

int32_t SWWinHTTP2::mlngSendRequest(const char* verb, const std::vector<std::string>& headers,
                                    const std::string& body, Transfer& transfer) {
    CURL* curl = mConnection->curl.get();
    Slist list = RequestHeaders(headers);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
    RequestDetach detach(curl);
    SetRequestBody(curl, verb, body);
    mAttachTransfer(curl, transfer);

    int32_t result = kFailure;
    int32_t scheme = kAuthNone;
    long previousStatus = 0;
    CURLcode code = CURLE_OK;
    // Each pass resets the per-attempt state, offers the login chosen from the last answer, and
    // performs the request. The loop leaves early on success, on a transfer outcome, on a
    // transport failure, or when no further login applies.
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        transfer.Reset();
        mstrRefusedRedirect.clear();
        mConnection->errorBuffer[0] = '\0';
        mOfferProxyLogin(curl, scheme);
        // A peer that sends a byte now and then never trips the no-progress time-out: bound the whole
        // exchange.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                         transfer.sink == Sink::File ? kMaxDownloadSeconds : kMaxCallSeconds);
        const Answer answer = ReadAnswer(curl, curl_easy_perform(curl));
        code = answer.code;
        mlngHTTPStatus = static_cast<int32_t>(answer.status);

        if (std::optional<int32_t> outcome = mTransferOutcome(transfer, code)) {
            return *outcome;
        }
        // Any curl failure other than an answered refusal ends the loop, and the code is kept for
        // mlngFinishRequest.
        if (code != CURLE_OK && !answer.tunnelRefused && !answer.authAnswer) {
            break;
        }
        // A refused tunnel or a dropped connection after a 401 or 407 counts as an HTTP answer,
        // not a curl failure.
        code = CURLE_OK;
        if (answer.status == 200) {
            return kSuccess;
        }
        // A non-200 answer ends as kHttpStatus unless a 401 or 407 leads to another attempt.
        result = kHttpStatus;
        if ((answer.status != 401 && answer.status != 407) ||
            !mblnNextLogin(curl, transfer, answer.status, previousStatus, scheme)) {
            break;
        }
    }
    return mlngFinishRequest(code, result);
}

int32_t SWWinHTTP2::TestURL() {
    mstrErrorText.clear();
    if (!mConnection) {
        mstrErrorText = kNoConnectionText;
        return kNoConnection;
    }
    Transfer transfer;
    transfer.sink = Sink::Discard;
    transfer.cap = mMaxTextReply;
    // A 200 with an empty body also succeeds, since curl then finishes with CURLE_OK and status
    // 200.
    return mlngSendRequest("GET", {}, "", transfer);
}

int32_t SWWinHTTP2::SoapCall(const std::string& operation, const std::string& nameSpace,
                             const std::string& parameterXml, std::string& result) {
    mstrErrorText.clear();
    if (!mConnection) {
        mstrErrorText = kNoConnectionText;
        return kNoConnection;
    }
    // Both go into a header and into the XPath of the answer: no line breaks, no expressions.
    if (!XmlUtils::IsXmlName(operation) ||
        std::any_of(nameSpace.begin(), nameSpace.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '"'; })) {
        mstrErrorText = "The operation name or namespace is not valid.";
        return kFailure;
    }
    std::vector<std::string> headers = {"Content-Type: text/xml; charset=utf-8",
                                        "SOAPAction: \"" + nameSpace + "/" + operation + "\""};
    std::string answer;
    answer.reserve(51200);
    Transfer transfer;
    transfer.sink = Sink::Text;
    transfer.text = &answer;
    transfer.cap = mMaxTextReply;
    // The envelope is a temporary that lives until mlngSendRequest returns, as POSTFIELDS, which
    // keeps no copy, requires.
    int32_t code =
        mlngSendRequest("POST", headers, mBuildSoapEnvelope(operation, nameSpace, parameterXml), transfer);
    if (code != kSuccess) {
        return code;
    }
    std::string fault;
    // A fault string from the server replaces the error text. Without one, a failed parse returns
    // kFailure with an empty error text.
    if (mblnParseSoapResult(answer, operation, result, fault)) {
        return kSuccess;
    }
    if (!fault.empty()) {
        mstrErrorText = fault;
    }
    return kFailure;
}

int32_t SWWinHTTP2::DownloadToFile(const std::string& path, ProgressCallback progress, void* userData) {
    mstrErrorText.clear();
    if (!mConnection) {
        mstrErrorText = kNoConnectionText;
        return kNoConnection;
    }
    // The body goes to a new file beside the target, which replaces the target only when all of it arrived.
    SWFileReplacement file(path);
    std::string errorText;
    // The file is created with owner-only access.
    if (!file.Create(0600, errorText, ".part.")) {
        mstrErrorText = SWFormat("Unable to create the download file. Error: %d", errno);
        return kFileNotCreated;
    }
    Transfer transfer;
    transfer.sink = Sink::File;
    transfer.fd = file.Descriptor();
    transfer.progress = progress;
    transfer.userData = userData;
    transfer.cap = mMaxDownload;
    int32_t result = mlngSendRequest("GET", {}, "", transfer);
    // The data is flushed to disk before Commit renames it over the target. A failed flush reports
    // kFailure; a failed rename reports kFileNotCreated.
    if (result == kSuccess && !file.Flush(errorText)) {
        mstrErrorText = SWFormat("Unable to write the download file. Error: %d", errno);
        result = kFailure;
    } else if (result == kSuccess && !file.Commit(errorText)) {
        mstrErrorText = SWFormat("Unable to create the download file. Error: %d", errno);
        result = kFileNotCreated;
    }
    return result;
}

// Reads the proxy from the environment through SWReadAccountProxy, using getenv when no reader is
// given. A manual proxy whose no-proxy list matches the URL's host is dropped. The outcome is type
// 2 with the picked proxy, or type 0 with proxy cleared. Both outcomes return true.
bool SWWinHTTP2::GetIEProxySettings(const std::string& url, int32_t& type, std::string& proxy,
                                    std::string& scriptUrl, bool& socks, const SWEnvReader& env) {
    SWAccountProxy account =
        SWReadAccountProxy(env ? env : SWEnvReader([](const char* name) { return getenv(name); }));
    mLog("Successfully got IE proxy settings. Type is: %d", account.manual ? 2 : 1);
    SWUrlParts parts;
    if (account.manual && SWCrackUrl(url, parts) && SWNoProxyMatches(account.noProxy, parts.host)) {
        account.manual = false;
    }
    if (account.manual) {
        mLog("Got defined proxy settings: %s", account.proxyList.c_str());
        SWPickProxyFromList(url, account.proxyList, proxy, socks);
        type = 2;
        return true;
    }
    (void)scriptUrl;
    mLog("Direct connection, no proxy.");
    proxy.clear();
    type = 0;
    return true;
}

// Fetches the script with a handle of its own, always without a proxy. The cap is the lower of 1
// MiB and the text-reply limit. It succeeds only with a complete 200 body within that cap.
bool SWWinHTTP2::mblnFetchScript(const std::string& scriptUrl, std::string& script) {
    SWUrlParts parts;
    if (!SWCrackUrl(scriptUrl, parts)) {
        return false;
    }
    Easy curl(curl_easy_init());
    if (!curl) {
        return false;
    }
    mApplyCommonOptions(curl.get(), parts.https);
    curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(curl.get(), CURLOPT_URL, scriptUrl.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxScript));
    Transfer transfer;
    transfer.sink = Sink::Text;
    transfer.text = &script;
    transfer.cap = std::min<uint64_t>(kMaxScript, mMaxTextReply);
    transfer.curl = curl.get();
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &SWWinHTTP2::mHeaderCallback);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &SWWinHTTP2::mWriteCallback);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    // A script server that trickles must neither outlast a stop nor hold the call for ever.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kMaxScriptSeconds);
    mAttachCancelCheck(curl.get(), transfer);
    CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return code == CURLE_OK && status == 200 && !transfer.tooLarge;
}

// Discovery runs only while mstrAutoProxyURL is empty. The found URL, or "NONE" when nothing is
// found, is stored, so later SetURL calls do not search again. On every failure the proxy stays
// empty and the connection goes direct.
void SWWinHTTP2::mGetAutoProxy(const std::string& url, std::string& proxy) {
    proxy.clear();
    if (mstrAutoProxyURL == "NONE") {
        mLog("Auto proxy URL was set to none, skip auto proxy detection.");
        return;
    }
    if (mstrAutoProxyURL.empty()) {
        mLog("No auto proxy URL set. Discover.");
        std::string found = SWDetectWpadURL(SWLocalDnsDomain(), &SWHostResolves);
        if (!found.empty()) {
            mstrAutoProxyURL = found;
            mLog("Found the proxy url %s.", found.c_str());
        } else {
            mstrAutoProxyURL = "NONE";
            mLog("No auto proxy URL detected.");
        }
    }
    if (mstrAutoProxyURL == "NONE" || url.empty()) {
        return;
    }
    mLog("We have an auto proxy URL. Get the proxy server for current URL.");
    std::string script;
    if (!mblnFetchScript(mstrAutoProxyURL, script)) {
        mLog("Failed to discover proxy from auto-url. Error: %d", kScriptDownloadFailed);
        return;
    }
    SWUrlParts parts;
    std::string error;
    // A target URL that cannot be parsed is handled like an unreadable script.
    SWPacAnswer answer = SWCrackUrl(url, parts) ? SWEvaluatePac(script, url, parts.host, proxy, error)
                                                : SWPacAnswer::Unreadable;
    switch (answer) {
        case SWPacAnswer::Proxy:
            mLog("Returning auto-discovered proxy %s.", proxy.c_str());
            break;
        case SWPacAnswer::Direct:
            mLog("Returning auto-discovered proxy DIRECT.");
            break;
        case SWPacAnswer::Unreadable:
            proxy.clear();
            mLog("Failed to discover proxy from auto-url. Error: %d", kScriptUnreadable);
            // A broken script sends every call direct: worth an error line, not only a progress message.
            LogError("SWWinHTTP2::mGetAutoProxy - The auto-proxy script %s could not be evaluated: %s",
                     mstrAutoProxyURL.c_str(), error.c_str());
            break;
    }
}

// Wraps the call as a SOAP 1.1 envelope, with the operation as an element in the given namespace.
// parameterXml is inserted as given, so it must already be well-formed XML. SoapCall has already
// limited the operation to an XML name and kept quotes and control characters out of the
// namespace.
std::string SWWinHTTP2::mBuildSoapEnvelope(const std::string& operation, const std::string& nameSpace,
                                           const std::string& parameterXml) {
    std::string body;
    body.reserve(2000 + parameterXml.size());
    body += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    body +=
        "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
    body += "<" + operation + " xmlns=\"" + nameSpace + "\">";
    body += parameterXml;
    body += "</" + operation + "></soap:Body></soap:Envelope>";
    return body;
}

bool SWWinHTTP2::mblnParseSoapResult(const std::string& answer, const std::string& operation,
                                     std::string& result, std::string& faultText) {
    // Checked again because the operation becomes part of the XPath expression built below.
    if (!XmlUtils::IsXmlName(operation)) {
        return false;
    }
    pugi::xml_document document;
    if (!document.load_buffer(answer.data(), answer.size())) {
        return false;
    }
    try {
        // Example: operation "GetStatus" selects the first GetStatusResult element anywhere in the
        // answer. The text of its first text child becomes the result, or "" when there is none.
        pugi::xpath_node found = document.select_node(("//" + operation + "Result").c_str());
        if (found) {
            result = found.node().text().get();
            return true;
        }
        pugi::xpath_node fault = document.select_node("//faultstring");
        if (fault) {
            faultText = fault.node().text().get();
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

// Preference order: NTLM when a stored proxy login exists, then Negotiate, NTLM, Digest, and
// finally Basic, but Basic only for a proxy. Names are compared ignoring case.
int32_t SWWinHTTP2::mlngChooseAuthScheme(const std::vector<std::string>& schemes, bool proxy,
                                         bool storedLogin) {
    auto offered = [&schemes](const char* name) {
        return std::any_of(schemes.begin(), schemes.end(),
                           [name](const std::string& scheme) { return SWLower(scheme) == SWLower(name); });
    };
    // Negotiate here only uses a Kerberos ticket, never a stored password, and does not fall back by itself:
    // with a stored login the NTLM that the same proxy offers is what can succeed.
    if (storedLogin && offered("NTLM")) {
        return kAuthNTLM;
    }
    if (offered("Negotiate")) {
        return kAuthNegotiate;
    }
    if (offered("NTLM")) {
        return kAuthNTLM;
    }
    if (offered("Digest")) {
        return kAuthDigest;
    }
    // A server that offers only Basic gets kAuthNone. The next attempt then carries no
    // credentials, and the repeated 401 ends the loop.
    if (proxy && offered("Basic")) {
        return kAuthBasic;
    }
    return kAuthNone;
}

// "alice" with domain "CORP" gives "CORP\alice". A name that already contains a backslash, or an
// empty domain, leaves the user unchanged.
std::string SWWinHTTP2::mstrQualifyUser(const std::string& user, const std::string& joinedDomain) {
    if (user.find('\\') != std::string::npos || joinedDomain.empty()) {
        return user;
    }
    return joinedDomain + "\\" + user;
}

// Only time-outs and failures to resolve or connect get their own result. Every other code, TLS
// failures included, becomes kFailure.
int32_t SWWinHTTP2::mlngTranslateCurlCode(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OPERATION_TIMEDOUT:
            return kTimeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return kHostUnreachable;
        default:
            return kFailure;
    }
}
