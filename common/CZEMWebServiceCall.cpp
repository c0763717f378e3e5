#include "common/CZEMWebServiceCall.h"

#include "platform/SWFileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "common/SWAutoProxy.h"
#include "common/SWLogger.h"
#include "common/SWProgramLog.h"
#include "common/SWWinHTTP2.h"
#include "common/XmlUtils.h"
#include "platform/SWEnvironmentFile.h"
#include "platform/SWFileOps.h"
#include "platform/SWFolders.h"

namespace {

constexpr const char* kUserAgent = "Korvane ZEM";

// Every call reads the account's proxy settings again; what was passed over is written to the log only the
// first time.
void ReportPassedOverOnce(const std::string& account, const std::string& passedOver) {
    static std::mutex lock;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> guard(lock);
    if (reported.insert(account + "\n" + passedOver).second) {
        LogError(
            "CZEMWebServiceCall - The proxy settings of account %s are passed over, as %s: only the "
            "machine's proxy settings apply.",
            account.c_str(), passedOver.c_str());
    }
}

}  // namespace

CZEMWebServiceCall::CZEMWebServiceCall(bool reset) : mServer(ZEMServerSettings::Read()) {
    mProxySettings.Load();
    if (reset) {
        SWAutoProxyMemory::Reset();
    }
}

CZEMWebServiceCall::CZEMWebServiceCall(const CZEMProxySettings& settings, bool reset)
    : mProxySettings(settings), mServer(ZEMServerSettings::Read()) {
    if (reset) {
        SWAutoProxyMemory::Reset();
    }
}

void CZEMWebServiceCall::SetTimeouts(uint32_t connectMs, uint32_t sendReceiveMs) {
    mlngConnectTimeout = connectMs;
    mlngSendReceiveTimeout = sendReceiveMs;
}

std::string CZEMWebServiceCall::mstrXmlParameter(const std::string& name, const std::string& text) {
    if (!XmlUtils::IsXmlName(name)) {
        return "";
    }
    return XmlUtils::Element(name, XmlUtils::Escape(text));
}

int32_t CZEMWebServiceCall::Call(const std::string& operation, const std::string& parameterXml,
                                 std::string& result) {
    SWWinHTTP2 client(kUserAgent, &CZEMWebServiceCall::StatusCallback);
    if (!ApplyProxySettings(client, mstrGetServiceURL())) {
        return kFailure;
    }
    int32_t code = client.SoapCall(operation, mServer.mstrNamespace, parameterXml, result);
    if (code == SWWinHTTP2::kSuccess) {
        return kSuccess;
    }
    int32_t translated = mintTranslateError(code, client.GetHTTPStatus());
    if (translated == kFailure) {
        mstrErrorText =
            SWFormat("Soap call '%s' failed. Error: %s", operation.c_str(), client.GetErrorText().c_str());
    }
    return translated;
}

int32_t CZEMWebServiceCall::TestConnection() {
    SWWinHTTP2 client(kUserAgent, &CZEMWebServiceCall::StatusCallback);
    // A public page: the system's authorities, none of the server's rules.
    if (!mblnOpen(client, mServer.mstrTestPageURL)) {
        mstrErrorText = client.GetErrorText();
        return kFailure;
    }
    int32_t code = client.TestURL();
    if (code == SWWinHTTP2::kSuccess) {
        return kSuccess;
    }
    int32_t translated = mintTranslateError(code, client.GetHTTPStatus());
    if (translated == kFailure) {
        mstrErrorText = SWFormat("Unable to connect to internet. Error: %s", client.GetErrorText().c_str());
    }
    return translated;
}

int32_t CZEMWebServiceCall::mintTranslateError(int32_t clientResult, int32_t httpStatus) {
    if (clientResult == SWWinHTTP2::kHostUnreachable) {
        mstrErrorText =
            "Could not connect to Dalmoor. "
            "The system is unavailable or your proxy settings may be incorrect.";
        return kUnreachable;
    }
    if (clientResult == SWWinHTTP2::kTimeout) {
        mstrErrorText = "A timeout occurred. Please check your internet connection and your proxy settings";
        return kTimeout;
    }
    if (clientResult == SWWinHTTP2::kHttpStatus && httpStatus == 407) {
        mstrErrorText = mProxySettings.mblnAuthenticate
                            ? "The login or password are incorrect for the proxy server."
                            : "Your proxy server requires authentication.";
        return kProxyAuthentication;
    }
    return kFailure;
}

bool CZEMWebServiceCall::ApplyProxySettings(SWWinHTTP2& client, const std::string& url) {
    mstrErrorText.clear();
    // Every connection to the server, whoever makes it, trusts what the site set for it.
    if (!mServer.mstrCAFile.empty()) {
        client.SetCAFile(mServer.mstrCAFile);
    }
    if (mCancelCheck) {
        client.SetCancelCheck(mCancelCheck);
    }
    if (mServer.mblnAcceptedDomainsOnly) {
        // This channel names code that runs as root: every address it reaches, redirects included, keeps to
        // the server rule.
        if (!mServer.mblnIsAcceptedServerURL(url)) {
            mstrErrorText = "Refused " + url + ": not an HTTPS address of an accepted server domain.";
            return false;
        }
        client.SetRedirectCheck(
            [server = mServer](const std::string& next) { return server.mblnIsAcceptedServerURL(next); });
    }
    if (!mblnOpen(client, url)) {
        mstrErrorText = client.GetErrorText();
        return false;
    }
    return true;
}

bool CZEMWebServiceCall::mblnOpen(SWWinHTTP2& client, const std::string& url) {
    std::string remembered;
    if (SWAutoProxyMemory::Get(remembered)) {
        client.SetAutoProxyURL(remembered);
    }
    if (mlngConnectTimeout != 0 && mlngSendReceiveTimeout != 0) {
        client.SetTimeouts(mlngConnectTimeout, mlngSendReceiveTimeout);
    }
    int32_t clientType = mProxySettings.mintProxyType;
    std::string proxy = mProxySettings.mstrAddress;
    bool authenticate = mProxySettings.mblnAuthenticate;
    if (mProxySettings.mintProxyType == 3) {
        std::string scriptUrl;
        bool socks = false;
        proxy.clear();
        // A login naming a local account ("Logged in user") takes that account's proxy settings, as its
        // session has them, while the services keep running as their own account; without a password it is
        // no proxy login. Any other login leaves this process's own settings.
        SWEnvReader env;
        std::vector<std::string> variables;
        std::string passedOver;
        if (SWReadAccountProxyEnvironment(mProxySettings.mstrLogin, variables, passedOver)) {
            if (!passedOver.empty()) {
                ReportPassedOverOnce(mProxySettings.mstrLogin, passedOver);
            }
            env = [&variables](const char* name) -> const char* {
                const std::string prefix = std::string(name) + "=";
                for (const std::string& variable : variables) {
                    if (variable.rfind(prefix, 0) == 0) {
                        return variable.c_str() + prefix.size();
                    }
                }
                return nullptr;
            };
            authenticate = authenticate && !mProxySettings.mstrPassword.empty();
        }
        if (!client.GetIEProxySettings(url, clientType, proxy, scriptUrl, socks, env)) {
            clientType = 0;
            proxy.clear();
        }
        client.SetAllowAutoLogon(true);
    } else if (mProxySettings.mintProxyType == 4) {
        clientType = 1;
        client.SetAutoProxyURL(mProxySettings.mstrAddress);
        proxy.clear();
        client.SetAllowAutoLogon(true);
    } else {
        client.SetAllowAutoLogon(false);
    }
    bool opened = client.SetURL(url, clientType, proxy, authenticate ? mProxySettings.mstrLogin : "",
                                authenticate ? mProxySettings.mstrPassword : "");
    if (clientType == 1) {
        SWAutoProxyMemory::Set(client.GetAutoProxyURL());
    }
    return opened;
}

std::string CZEMWebServiceCall::mstrGetServiceURL() const {
    std::string text;
    if (!mblnReadOverrideFile(text)) {
        return mServer.mstrServiceURL;
    }
    if (!mServer.mblnIsAcceptedServerURL(text)) {
        LogError(
            "CZEMWebServiceCall - %s does not hold an HTTPS URL on an accepted server domain; it is ignored.",
            kOverrideFileName);
        return mServer.mstrServiceURL;
    }
    LogEvent("CZEMWebServiceCall - Using the endpoint of %s: %s", LOGLEVEL_PROGRESS, kOverrideFileName,
             text.c_str());
    return text;
}

bool CZEMWebServiceCall::mblnReadOverrideFile(std::string& text) const {
    std::string folder = SWFolders::ProgramFolder();
    if (folder.empty()) {
        return false;
    }
    // Opened for reading only: a service sees the program folder read-only, and the mode bits, not the
    // open, tell whether the file was marked read-only (root could open it for writing anyway). The lock
    // works on a read-only descriptor too: a file another program holds is in use. Non-blocking so a FIFO
    // cannot hang us.
    SWFileDescriptor file;
    std::string ignored;
    if (!SWFileOps::OpenExclusive(folder + kOverrideFileName, O_RDONLY | O_NOCTTY | O_NONBLOCK, file,
                                  ignored)) {
        return false;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return false;
    }
    if (status.st_size <= 0 || static_cast<uint64_t>(status.st_size) > kMaxOverrideFile) {
        return false;
    }
    const size_t size = static_cast<size_t>(status.st_size);
    std::string content;
    if (!SWFileOps::ReadAll(file.Get(), content, ignored, size) || content.size() < size) {
        return false;
    }
    // Only the first line counts: a line end or any other control character ends the URL.
    size_t end = 0;
    while (end < content.size() && static_cast<unsigned char>(content[end]) >= 0x20 && content[end] != 0x7f) {
        ++end;
    }
    text = content.substr(0, end);
    return true;
}

void CZEMWebServiceCall::StatusCallback(const std::string& message, int level) {
    if (level == 1) {
        LogEvent("%s", LOGLEVEL_PROGRESS, message.c_str());
    }
}
