#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/CZEMProxySettings.h"
#include "common/ZEMProductNames.h"
#include "common/ZEMServerSettings.h"

class SWWinHTTP2;

// One SOAP call to this program's web service, or the connection test, reduced to a result code with an
// error text. Each object serves one call: it builds its own HTTP client, applies the proxy settings and
// chooses the endpoint (the setting, or the override file kOverrideFileName in the program's folder).
class CZEMWebServiceCall {
  public:
    enum Result : int32_t {
        kSuccess = 0,
        kUnreachable = 1,          // host not resolved or no connection
        kProxyAuthentication = 2,  // the proxy asked for authentication or refused the login
        kTimeout = 3,
        kFailure = 4,  // anything else; the error text tells
    };

    static constexpr const char* kOverrideFileName = ZEMProductNames::kURLOverrideFile;
    // An override file larger than this is not a URL.
    static constexpr size_t kMaxOverrideFile = 4096;

    // Loads the stored proxy settings. With reset, the auto-proxy script is looked for again.
    explicit CZEMWebServiceCall(bool reset = false);
    // Uses the settings given (the proxy dialog's connection test).
    CZEMWebServiceCall(const CZEMProxySettings& settings, bool reset);
    virtual ~CZEMWebServiceCall() = default;
    CZEMWebServiceCall(const CZEMWebServiceCall&) = delete;
    CZEMWebServiceCall& operator=(const CZEMWebServiceCall&) = delete;

    // The parameter XML goes into the envelope as given: build it with mstrXmlParameter.
    int32_t Call(const std::string& operation, const std::string& parameterXml, std::string& result);
    // A GET of the test page through the proxy settings.
    int32_t TestConnection();
    std::string GetErrorText() const { return mstrErrorText; }

    // Time-outs of the client, in place of its defaults.
    void SetTimeouts(uint32_t connectMs, uint32_t sendReceiveMs);

    // "<name>text</name>" with the text escaped; the name must be an XML name.
    static std::string mstrXmlParameter(const std::string& name, const std::string& text);

    // The override file's URL when it is usable, else the endpoint setting.
    std::string mstrGetServiceURL() const;
    // Opens the client's connection to a URL of the server: the proxy settings, the server's certificate
    // authority (ServerCAFile), the cancel check and, for the update programs, the server rule on the URL
    // and every redirect. False with the error text when refused or not opened.
    bool ApplyProxySettings(SWWinHTTP2& client, const std::string& url);
    // Asked while a call runs; true cancels it (a stopping service).
    void SetCancelCheck(std::function<bool()> check) { mCancelCheck = std::move(check); }
    // Client result and HTTP status -> result code; sets the error text for 1, 2 and 3.
    int32_t mintTranslateError(int32_t clientResult, int32_t httpStatus);
    // The client's messages: level 1 goes to the event log at level 1.
    static void StatusCallback(const std::string& message, int level);

  private:
    // Applies the proxy settings to the client and opens its connection to the URL.
    bool mblnOpen(SWWinHTTP2& client, const std::string& url);
    // The text of the override file up to its first control character; false when the file is missing,
    // read-only, in use, not a regular file or too large.
    bool mblnReadOverrideFile(std::string& text) const;

    std::string mstrErrorText;
    CZEMProxySettings mProxySettings;
    ZEMServerSettings mServer;
    uint32_t mlngConnectTimeout = 0;  // 0: the client's default
    uint32_t mlngSendReceiveTimeout = 0;
    std::function<bool()> mCancelCheck;
};
