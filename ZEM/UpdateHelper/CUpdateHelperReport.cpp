// CUpdateHelper: the failure report sent to the update web service.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <pugixml.hpp>
#include <sstream>

#include "ZEM/UpdateHelper/CUpdateHelper.h"
#include "common/CZEMWebServiceCall.h"
#include "common/SWBase64UTF16.h"
#include "common/SWCipher.h"
#include "common/SWLogger.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWText.h"
#include "common/SWUtf16.h"
#include "common/XmlUtils.h"
#include "platform/SWAddressInfo.h"
#include "platform/SWFileOps.h"

namespace {

// Escapes the value before wrapping it, so characters such as < and & in a host name cannot break
// the document.
std::string Element(const char* name, const std::string& value) {
    return XmlUtils::Element(name, XmlUtils::Escape(value));
}

// PRETTY_NAME of an os-release file, unquoted; empty when missing.
std::string PrettyName(const std::string& path) {
    // Only the first PRETTY_NAME line counts. Example: PRETTY_NAME="Example OS 1" gives Example OS
    // 1. A value with unmatched quotes is kept as written.
    std::string text;
    std::string error;
    if (!SWFileOps::ReadFile(path, text, error)) {
        return std::string();
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            // 12 is the length of "PRETTY_NAME=".
            std::string value = SWTrim(line.substr(12));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::string();
}

// Bytes as an 8-bit text (Latin-1) up to the first NUL, in UTF-8.
std::string EightBitText(const std::string& bytes) {
    std::u16string text;
    // Each byte becomes one UTF-16 unit of the same value, so byte 0xE9 becomes U+00E9, which is
    // two bytes in UTF-8. Bytes after the first NUL are dropped.
    for (unsigned char c : bytes.substr(0, bytes.find('\0'))) {
        text += static_cast<char16_t>(c);
    }
    return Utf16ToUtf8(text);
}

}  // namespace

// SiteId is written as a signed 32-bit number, so a stored 4294967295 appears as -1. ErrorDesc is
// always empty. The U+FEFF mark leads the UTF-16 text that mReportFailure encodes.
std::u16string CUpdateHelper::mstrReportDocument(const CUpdateReportValues& values) {
    std::string text = "<Data><FormatVersion>1</FormatVersion>" +
                       Element("SiteId", std::to_string(static_cast<int32_t>(values.siteId))) +
                       Element("ErrorNum", std::to_string(values.errorNum)) + "<ErrorDesc />" +
                       Element("CurZEMVersion", values.curVersion) +
                       Element("NewZEMVersion", values.newVersion) + Element("OSVersion", values.osVersion) +
                       Element("Hostname", values.hostName) + Element("IPAddress", values.ipAddress) +
                       "</Data>";
    return u"\xFEFF" + Utf8ToUtf16(text);
}

// The initial kPackageOpenFailed means mlngInstall never read a version, and "Unknown" is
// returned. Any other non-success code gives an empty version.
std::string CUpdateHelper::mstrGetPackageVersion() {
    const int32_t code = mlngPackageVersionCode;
    if (code == IInstaller::kPackageOpenFailed) {
        LogError(SWFormat("Failed to get open the MSI version.  Error %d", code));
        LogError(SWFormat("Failed to get the MSI version.  Error %d", code));
        return "Unknown";
    }
    if (code != IInstaller::kSuccess) {
        LogError(SWFormat("Failed to get the version from the MSI. Error %d", code));
        return std::string();
    }
    return mstrPackageVersion;
}

std::string CUpdateHelper::mstrGetOSVersion() {
    // Example: with no os-release name and kernel release 6.1.0, the result is "Linux [Kernel
    // 6.1.0]". If uname fails, only the name is returned.
    std::string name = PrettyName(mSettings.osReleasePath);
    if (name.empty()) {
        name = "Linux";
    }
    struct utsname system {};
    if (uname(&system) != 0) {
        LogError("Failed to get the OS version.");
        return name;
    }
    return name + " [Kernel " + system.release + "]";
}

std::string CUpdateHelper::mstrGetHostName() {
    char name[260] = {};
    // The zeroed buffer and the byte held back keep the result NUL-terminated even when the name
    // is cut.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        LogError(SWFormat("An error occurred while getting the hostname. Errror %d", errno));
        return std::string();
    }
    return name;
}

std::string CUpdateHelper::mstrGetIPAddress() {
    // Resolves the machine's own host name, IPv4 only.
    std::string host = mstrGetHostName();
    if (host.empty()) {
        // EAI_NONAME stands in as the code because no lookup was attempted.
        LogError(SWFormat("Failed to look up the IP address.  Error %d", EAI_NONAME));
        return std::string();
    }
    SWAddressInfo found(host, AF_INET, SOCK_STREAM);
    if (found.Error() != 0) {
        LogError(SWFormat("Failed to look up the IP address.  Error %d", found.Error()));
        return std::string();
    }
    std::string address;
    for (const addrinfo* entry = found.First(); entry != nullptr; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        // The lookup asked for AF_INET, so each ai_addr holds a sockaddr_in.
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(entry->ai_addr);
        if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text)) != nullptr) {
            address = text;  // the last one counts
        }
    }
    return address;
}

// Gathers the report values, sends them to ReportUpdateFailure as base64 of the UTF-16 document,
// and then checks the answer. The failure counts as reported only when the answer, base64-decoded
// and read as 8-bit text, parses to a document with a first child.
void CUpdateHelper::mReportFailure(int32_t installerResult) {
    SWRegistryHelpers store;
    CUpdateReportValues values;
    values.errorNum = installerResult;
    store.mblnReadRegistryDWORD("SiteId", values.siteId);
    if (!store.mblnReadRegistryString("Version", values.curVersion)) {
        // The installer's installed version is used only when the stored Version cannot be read.
        mSettings.installer->InstalledVersion(values.curVersion);
    }
    values.newVersion = mstrGetPackageVersion();
    values.osVersion = mstrGetOSVersion();
    values.hostName = mstrGetHostName();
    values.ipAddress = mstrGetIPAddress();

    std::string encoded;
    mblnBase64EncodeUTF16(mstrReportDocument(values), encoded);
    CZEMWebServiceCall call;
    std::string result;
    if (call.Call("ReportUpdateFailure", "<UpdateHelperRequest>" + encoded + "</UpdateHelperRequest>",
                  result) != CZEMWebServiceCall::kSuccess) {
        LogError(SWFormat("Failed to report the update failure. Error %s", call.GetErrorText().c_str()));
        return;
    }
    LogEvent("CUpdateHelper::mReportFailure - Successfully called the reporting service. Checking result.",
             LOGLEVEL_PROGRESS);
    pugi::xml_document document;
    std::string parseError;
    if (XmlUtils::LoadDocumentFromText(document, EightBitText(SWCipher::Base64Decode(result)), parseError) &&
        document.first_child()) {
        LogEvent("The upgrade failure was reported to the webservice.", LOGLEVEL_PROGRESS);
    } else {
        LogError("Failed to report the upgrade failure to the webservice.");
    }
}
