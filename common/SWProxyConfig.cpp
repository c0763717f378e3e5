#include "common/SWProxyConfig.h"

#include "common/SWText.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string FirstSet(const SWEnvReader& env, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = env(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "";
}

// Scheme of a URL, lower case, or empty when it has none.
std::string UrlScheme(const std::string& url) {
    size_t colon = url.find("://");
    if (colon == std::string::npos || colon == 0) {
        return "";
    }
    for (size_t i = 0; i < colon; ++i) {
        if (!std::isalpha(static_cast<unsigned char>(url[i]))) {
            return "";
        }
    }
    return SWLower(url.substr(0, colon));
}

}  // namespace

std::string SWProxyFromEnvValue(const std::string& value) {
    std::string text = SWTrim(value);
    std::string scheme;
    size_t sep = text.find("://");
    if (sep != std::string::npos) {
        scheme = SWLower(text.substr(0, sep));
        text = text.substr(sep + 3);
    }
    size_t slash = text.find('/');
    if (slash != std::string::npos) {
        text.resize(slash);
    }
    size_t at = text.rfind('@');
    if (at != std::string::npos) {
        text = text.substr(at + 1);
    }
    if (text.empty()) {
        return "";
    }
    if (!scheme.empty() && scheme != "http") {
        return scheme + "://" + text;
    }
    return text;
}

SWAccountProxy SWReadAccountProxy(const SWEnvReader& env) {
    SWAccountProxy result;
    // Upper-case HTTP_PROXY is left alone, as curl does: CGI programs get it from a request header.
    std::string http = SWProxyFromEnvValue(FirstSet(env, {"http_proxy"}));
    std::string https = SWProxyFromEnvValue(FirstSet(env, {"https_proxy", "HTTPS_PROXY"}));
    result.noProxy = FirstSet(env, {"no_proxy", "NO_PROXY"});
    if (http.empty() && https.empty()) {
        return result;
    }
    result.manual = true;
    if (http.empty() || https.empty() || http == https) {
        result.proxyList = http.empty() ? https : http;
    } else {
        result.proxyList = "http=" + http + ";https=" + https;
    }
    return result;
}

bool SWPickProxyFromList(const std::string& url, const std::string& list, std::string& proxy, bool& socks) {
    if (list.find('=') == std::string::npos) {
        proxy = list;
        socks = false;
        return true;
    }
    std::string scheme = UrlScheme(url);
    if (scheme != "http" && scheme != "https" && scheme != "ftp") {
        return false;
    }
    std::string fallback;
    bool fallbackSocks = false;
    std::string match;
    bool matched = false;
    size_t pos = 0;
    while (pos <= list.size() && !matched) {
        size_t end = list.find(';', pos);
        std::string entry = list.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? list.size() + 1 : end + 1;
        size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string name = entry.substr(0, eq);
        std::string value = entry.substr(eq + 1);
        if (name == "http") {
            fallback = value;
            fallbackSocks = false;
            if (scheme == "http") {
                match = value;
                matched = true;
            }
        } else if ((name == "https" && scheme == "https") || (name == "ftp" && scheme == "ftp")) {
            match = value;
            matched = true;
        } else if (name == "socks" && fallback.empty()) {
            fallback = value;
            fallbackSocks = true;
        }
    }
    if (matched) {
        proxy = match;
        socks = false;
    } else {
        proxy = fallback;
        socks = fallbackSocks;
    }
    return true;
}

bool SWNoProxyMatches(const std::string& noProxy, const std::string& host) {
    std::string name = SWLower(host);
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.empty()) {
        return false;
    }
    std::string entry;
    std::string text = noProxy + ",";
    for (char c : text) {
        if (c != ',' && c != ' ' && c != '\t') {
            entry += c;
            continue;
        }
        std::string pattern = SWLower(SWTrim(entry));
        entry.clear();
        if (pattern.empty()) {
            continue;
        }
        if (pattern == "*") {
            return true;
        }
        // A port on the entry ("host:8080") does not narrow the match here; IPv6 literals have several
        // colons.
        if (std::count(pattern.begin(), pattern.end(), ':') == 1) {
            pattern.resize(pattern.find(':'));
        }
        if (pattern.front() == '.') {
            pattern.erase(0, 1);
        }
        if (name == pattern) {
            return true;
        }
        if (name.size() > pattern.size() &&
            name.compare(name.size() - pattern.size(), pattern.size(), pattern) == 0 &&
            name[name.size() - pattern.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}
