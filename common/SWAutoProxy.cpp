#include "common/SWAutoProxy.h"

#include "common/SWText.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

namespace {

bool IsHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

std::mutex gMemoryLock;
std::optional<std::string> gMemoryUrl;
SWAutoProxyMemory::Clock::time_point gMemoryStamp;

}  // namespace

std::vector<std::string> SWWpadCandidates(const std::string& domain) {
    std::vector<std::string> result;
    std::string name = SWLower(SWTrim(domain));
    while (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (!IsHostName(name)) {
        return result;
    }
    // Stop at two labels: "wpad.com" belongs to whoever registered it, not to this site.
    while (std::count(name.begin(), name.end(), '.') >= 1) {
        result.push_back("wpad." + name);
        name = name.substr(name.find('.') + 1);
    }
    return result;
}

std::string SWLocalDnsDomain(const std::string& resolvConfPath) {
    std::ifstream file(resolvConfPath);
    std::string line;
    std::string search;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        words >> key >> value;
        if (key == "domain" && !value.empty()) {
            return value;
        }
        if (key == "search" && search.empty()) {
            search = value;
        }
    }
    if (!search.empty()) {
        return search;
    }
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) == 0) {
        std::string name(host);
        size_t dot = name.find('.');
        if (dot != std::string::npos) {
            return name.substr(dot + 1);
        }
    }
    return "";
}

bool SWHostResolves(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return false;
    }
    freeaddrinfo(found);
    return true;
}

std::string SWDetectWpadURL(const std::string& domain, const SWHostResolver& resolves) {
    for (const std::string& candidate : SWWpadCandidates(domain)) {
        if (resolves(candidate)) {
            return "http://" + candidate + "/wpad.dat";
        }
    }
    return "";
}

SWPacAnswer SWReadSimplePac(const std::string& script, std::string& proxy) {
    if (script.find("FindProxyForURL") == std::string::npos) {
        return SWPacAnswer::Unreadable;
    }
    // Every string literal that looks like an answer; more than one distinct answer needs the script to run.
    std::set<std::string> answers;
    for (size_t i = 0; i < script.size(); ++i) {
        char quote = script[i];
        if (quote != '"' && quote != '\'') {
            continue;
        }
        size_t end = script.find(quote, i + 1);
        if (end == std::string::npos) {
            break;
        }
        std::string literal = SWTrim(script.substr(i + 1, end - i - 1));
        i = end;
        std::string upper = literal;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        for (const char* keyword : {"PROXY", "DIRECT", "HTTPS", "HTTP", "SOCKS5", "SOCKS4", "SOCKS"}) {
            size_t length = std::char_traits<char>::length(keyword);
            if (upper.rfind(keyword, 0) == 0 &&
                (upper.size() == length || upper[length] == ' ' || upper[length] == ';')) {
                answers.insert(literal);
                break;
            }
        }
    }
    if (answers.size() != 1) {
        return SWPacAnswer::Unreadable;
    }
    std::string first = *answers.begin();
    first = SWTrim(first.substr(0, first.find(';')));
    std::istringstream words(first);
    std::string kind;
    std::string address;
    words >> kind >> address;
    kind = SWLower(kind);
    if (kind == "direct" && address.empty()) {
        proxy.clear();
        return SWPacAnswer::Direct;
    }
    std::string rest;
    if (address.empty() || (words >> rest) || !IsHostName(address.substr(0, address.rfind(':')))) {
        return SWPacAnswer::Unreadable;
    }
    if (kind == "proxy" || kind == "http") {
        proxy = address;
    } else if (kind == "https") {
        proxy = "https://" + address;
    } else if (kind == "socks" || kind == "socks5") {
        proxy = "socks5://" + address;
    } else if (kind == "socks4") {
        proxy = "socks4://" + address;
    } else {
        return SWPacAnswer::Unreadable;
    }
    return SWPacAnswer::Proxy;
}

bool SWAutoProxyMemory::Get(std::string& scriptUrl, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(gMemoryLock);
    if (!gMemoryUrl || now - gMemoryStamp >= kLifetime) {
        gMemoryUrl.reset();
        return false;
    }
    scriptUrl = *gMemoryUrl;
    return true;
}

void SWAutoProxyMemory::Set(const std::string& scriptUrl, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(gMemoryLock);
    gMemoryUrl = scriptUrl;
    gMemoryStamp = now;
}

void SWAutoProxyMemory::Reset() {
    std::lock_guard<std::mutex> lock(gMemoryLock);
    gMemoryUrl.reset();
}
