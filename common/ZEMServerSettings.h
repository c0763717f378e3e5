#pragma once

#include <string>
#include <vector>

class SWRegistryHelpers;

// Which of the system's programs runs in this process. It picks the web service the program calls and the
// service whose logon account decides the proxy type when none is stored.
enum class ZEMProgram { Engine, Administrator, Updater, UpdateHelper };

// Where a program reaches the server: its web-service endpoint and namespace, the domains an override file
// may name, and the page of the connection test. Each is a setting with a built-in default, so a site or a
// test can point it elsewhere.
class ZEMServerSettings {
  public:
    static constexpr const char* kWebServiceURLName = "WebServiceURL";
    static constexpr const char* kWebServiceNamespaceName = "WebServiceNamespace";
    static constexpr const char* kUpdateServiceURLName = "UpdateServiceURL";
    static constexpr const char* kUpdateServiceNamespaceName = "UpdateServiceNamespace";
    static constexpr const char* kAcceptedDomainsName = "AcceptedServerDomains";
    static constexpr const char* kTestPageURLName = "ConnectionTestURL";
    // A PEM bundle of the authorities that vouch for the server, in place of the system's store (a server
    // with a private authority). Peer and host name are still verified.
    static constexpr const char* kServerCAFileName = "ServerCAFile";

    static constexpr const char* kDefaultWebServiceURL = "https://ws.dalmoor.com/Services/ZEMWebService.asmx";
    static constexpr const char* kDefaultWebServiceNamespace = "http://ws.dalmoor.com/Services/ZEM";
    // HTTPS like the engine's: this channel names the files the updater downloads and runs.
    static constexpr const char* kDefaultUpdateServiceURL = "https://ws.dalmoor.com/Services/Update.asmx";
    static constexpr const char* kDefaultUpdateServiceNamespace = "http://update.dalmoor.com/Services/Update";
    // Separated by ";", "," or blanks.
    static constexpr const char* kDefaultAcceptedDomains = "dalmoor.com;korvane.com";
    static constexpr const char* kDefaultTestPageURL = "http://www.korvane.com/";

    // The program of this process; the engine until set.
    static void SetProgram(ZEMProgram program);
    static ZEMProgram Program();
    // The service of this program (ZEMProductNames): the engine's for the engine and the administrator,
    // the updater's, the update helper's.
    static std::string ServiceName();

    // The values for this process's program; a missing value keeps its default, a malformed one too (logged):
    // endpoints must be HTTPS URLs, namespaces free of blanks and XML markup characters.
    static ZEMServerSettings Read(const SWRegistryHelpers& store);
    // From the product's settings store.
    static ZEMServerSettings Read();

    // True when the URL is HTTPS, carries no user part and its host is an accepted domain or below one.
    bool mblnIsAcceptedServerURL(const std::string& url) const;

    std::string mstrServiceURL;
    std::string mstrNamespace;
    std::vector<std::string> mAcceptedDomains;  // lower case
    std::string mstrTestPageURL;
    // The update programs: every URL they reach, redirects included, must pass mblnIsAcceptedServerURL.
    bool mblnAcceptedDomainsOnly = false;
    // Empty: the system's store. Only an absolute path to a regular file that no one but root (or this
    // account) may change is taken.
    std::string mstrCAFile;
};
