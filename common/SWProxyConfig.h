#pragma once

#include <functional>
#include <string>

// The account's proxy settings. On this platform they are the environment of the account the program runs
// under: http_proxy, https_proxy (or HTTPS_PROXY) and no_proxy (or NO_PROXY).
struct SWAccountProxy {
    bool manual = false;    // a proxy variable is set
    std::string proxyList;  // "host:port", or "http=host:port;https=host:port" when the two differ
    std::string noProxy;    // hosts that are reached directly
};

// Returns the value of an environment variable or nullptr; tests pass their own.
using SWEnvReader = std::function<const char*(const char*)>;

SWAccountProxy SWReadAccountProxy(const SWEnvReader& env);

// "http://user:secret@proxy:3128/" -> "proxy:3128". Credentials in the variable are dropped: the program's
// own proxy settings carry the login. Schemes other than http (https, socks5, ...) are kept for the client.
std::string SWProxyFromEnvValue(const std::string& value);

// Picks the proxy for a URL out of a proxy list. A list without "=" is the proxy for every URL. Otherwise
// "http" is the fallback and the match for http URLs, "https" and "ftp" match their schemes, and "socks"
// becomes the fallback (with the SOCKS flag) when no http entry came before it. False, with the proxy left
// unchanged, when the URL cannot be split.
bool SWPickProxyFromList(const std::string& url, const std::string& list, std::string& proxy, bool& socks);

// True when the host is covered by a no_proxy text: "*", a host name, or a domain suffix (".example.com" or
// "example.com" both cover "a.example.com"); entries separated by commas or blanks, ports ignored.
bool SWNoProxyMatches(const std::string& noProxy, const std::string& host);
