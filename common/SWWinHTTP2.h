#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <vector>
#include "common/SWProxyConfig.h"

// The HTTP(S) client under every server call: one object serves one server. SetURL opens the connection with
// its proxy, then any number of requests follow. Requests return 0 on success or one of the negative codes
// below, with the error text kept in the object. TLS 1.2 or newer; the server's certificate and host name are
// always verified.
class SWWinHTTP2 {
  public:
    enum Result : int32_t {
        kSuccess = 0,
        kFailure = -1,
        kHttpStatus = -2,      // an HTTP status other than 200, after any authentication retry
        kFileNotCreated = -3,  // the download file could not be created
        kCancelled = -4,       // the progress callback asked to stop
        kNoConnection = -5,    // SetURL was not called or failed
        kTimeout = -6,
        kHostUnreachable = -7,  // name not resolved or connection refused
    };

    // Authentication schemes, with the numbers the messages show.
    enum AuthScheme : int32_t {
        kAuthNone = 0,
        kAuthBasic = 1,
        kAuthNTLM = 2,
        kAuthDigest = 8,
        kAuthNegotiate = 16
    };

    // (message, level): progress and diagnostics, always level 1.
    using MessageCallback = std::function<void(const std::string&, int)>;
    // (user data, bytes in this block) -> true cancels the download.
    using ProgressCallback = bool (*)(void* userData, uint32_t bytes);

    static constexpr uint64_t kDefaultMaxTextReply = 64ull << 20;
    static constexpr uint64_t kDefaultMaxDownload = 2ull << 30;

    explicit SWWinHTTP2(const std::string& userAgent, MessageCallback callback = nullptr);
    virtual ~SWWinHTTP2();
    SWWinHTTP2(const SWWinHTTP2&) = delete;
    SWWinHTTP2& operator=(const SWWinHTTP2&) = delete;

    // Take effect at the next SetURL.
    void SetTimeouts(uint32_t connectMs, uint32_t sendReceiveMs);
    void SetAllowAutoLogon(bool allow);
    // Kept for callers; certificates are verified whatever is asked here.
    void SetIgnoreCertificateErrors(bool ignore);
    // An empty text means "looked for, none found".
    void SetAutoProxyURL(const std::string& scriptUrl);
    // The script URL, empty when none was found or none looked for.
    std::string GetAutoProxyURL() const;
    int32_t GetHTTPStatus() const { return mlngHTTPStatus; }
    std::string GetErrorText() const { return mstrErrorText; }

    // Certificate authorities to trust in place of the system store; empty = the system store.
    void SetCAFile(const std::string& path);
    // Asked about once a second while a request runs, also while nothing arrives; true ends the request
    // with kCancelled.
    using CancelCheck = std::function<bool()>;
    void SetCancelCheck(CancelCheck check);
    // Largest answer body accepted (SOAP and TestURL answers, downloads, auto-proxy scripts).
    void SetMaxReplySize(uint64_t bytes);
    // The constructor reads this machine's name, and no domain. A joined domain qualifies NTLM and Negotiate
    // proxy users; the machine's name never does, as a proxy of the domain would refuse that login.
    void SetComputerIdentity(const std::string& computerName, const std::string& joinedDomain);
    // Asked before a redirect is followed, with the address it leads to; false refuses it and the request
    // fails. None: every redirect within the protocol rule is followed. Takes effect at the next SetURL.
    using RedirectCheck = std::function<bool(const std::string& url)>;
    void SetRedirectCheck(RedirectCheck check);

    // The account's proxy settings for the URL: out type 0 direct, 1 auto-proxy, 2 manual with the proxy.
    // The variables come from env, by default this process's environment.
    bool GetIEProxySettings(const std::string& url, int32_t& type, std::string& proxy, std::string& scriptUrl,
                            bool& socks, const SWEnvReader& env = SWEnvReader());

    // Proxy type 0 direct, 1 through the auto-proxy script, anything else the proxy given.
    bool SetURL(const std::string& url, int32_t proxyType, const std::string& proxy,
                const std::string& proxyUser, const std::string& proxyPassword);

    int32_t TestURL();
    int32_t SoapCall(const std::string& operation, const std::string& nameSpace,
                     const std::string& parameterXml, std::string& result);
    // A failed, cancelled or partial download leaves no file and keeps a file that was there before.
    int32_t DownloadToFile(const std::string& path, ProgressCallback progress, void* userData);

    // Helpers with no state of their own.
    static std::string mBuildSoapEnvelope(const std::string& operation, const std::string& nameSpace,
                                          const std::string& parameterXml);
    // True with the result element's text; otherwise false, with a fault string when the answer has one.
    static bool mblnParseSoapResult(const std::string& answer, const std::string& operation,
                                    std::string& result, std::string& faultText);
    // Scheme names from authenticate headers -> the scheme to answer with. With a stored login NTLM goes
    // before Negotiate, which cannot use it.
    static int32_t mlngChooseAuthScheme(const std::vector<std::string>& schemes, bool proxy,
                                        bool storedLogin = false);
    // "user" -> "DOMAIN\user" with the joined domain; without one, and for users with a backslash, the user
    // as given.
    static std::string mstrQualifyUser(const std::string& user, const std::string& joinedDomain);
    // A libcurl result -> -6, -7 or -1.
    static int32_t mlngTranslateCurlCode(int curlCode);

  private:
    struct Connection;
    struct Transfer;
    enum class Sink { Discard, Text, File };

    // One request with its proxy and server logins, in these steps: the transfer's sinks and limits are
    // attached, each attempt offers the login the last answer asked for, an attempt's outcome ends the
    // request or leads to the next login, and the last failure becomes the error text.
    int32_t mlngSendRequest(const char* verb, const std::vector<std::string>& headers,
                            const std::string& body, Transfer& transfer);
    void mAttachTransfer(void* curl, Transfer& transfer);
    void mAttachCancelCheck(void* curl, Transfer& transfer);
    void mOfferProxyLogin(void* curl, int32_t scheme);
    // The result when the transfer itself ended the request (cancel, refused redirect, size, disk).
    std::optional<int32_t> mTransferOutcome(const Transfer& transfer, int curlCode);
    // After a 401 or 407: false when no other login is worth a try.
    bool mblnNextLogin(void* curl, const Transfer& transfer, long status, long& previousStatus,
                       int32_t& scheme);
    int32_t mlngFinishRequest(int curlCode, int32_t result);
    void mGetAutoProxy(const std::string& url, std::string& proxy);
    bool mblnFetchScript(const std::string& scriptUrl, std::string& script);
    void mApplyCommonOptions(void* curl, bool https) const;
    void mLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    static size_t mHeaderCallback(char* data, size_t size, size_t count, void* context);
    static size_t mWriteCallback(char* data, size_t size, size_t count, void* context);
    static int mProgressCallback(void* context, int64_t, int64_t, int64_t, int64_t);
    static int mPrerequestCallback(void* context, char* primaryIp, char* localIp, int primaryPort,
                                   int localPort);

    uint32_t mlngSendReceiveTimeout = 30000;
    uint32_t mlngConnectTimeout = 5000;
    std::string mstrURL;
    std::string mstrURLPath;
    std::string mstrErrorText;
    std::string mstrProxy;
    std::string mstrProxyUser;
    std::string mstrProxyPassword;
    std::string mstrAutoProxyURL;  // empty = not looked for, "NONE" = none found
    std::string mstrUserAgent;
    int32_t mlngHTTPStatus = 0;
    std::unique_ptr<Connection> mConnection;
    MessageCallback mCallback;
    bool mblnHttps = false;
    bool mblnAllowAutoLogon = true;
    std::string mstrComputerName;
    std::string mstrJoinedDomain;
    std::string mstrCAFile;
    uint64_t mMaxTextReply = kDefaultMaxTextReply;
    uint64_t mMaxDownload = kDefaultMaxDownload;
    RedirectCheck mRedirectCheck;
    CancelCheck mCancelCheck;
    std::string mstrRefusedRedirect;  // of the request under way
};
