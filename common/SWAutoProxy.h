#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Finding a proxy through an auto-proxy script. Without a JavaScript engine only scripts whose every answer
// is the same text are understood ("PROXY host:port", "DIRECT", ...); anything that needs the script to run
// is reported as unreadable and the caller goes direct.

// WPAD host names for a DNS domain, most specific first, never above two labels:
// "a.example.com" -> "wpad.a.example.com", "wpad.example.com".
std::vector<std::string> SWWpadCandidates(const std::string& domain);

// The DNS domain of this machine: "domain" or the first "search" entry of the resolver file, else the part of
// the host name after its first dot; empty when none is known.
std::string SWLocalDnsDomain(const std::string& resolvConfPath = "/etc/resolv.conf");

// True when the host name resolves; tests pass their own.
using SWHostResolver = std::function<bool(const std::string&)>;
bool SWHostResolves(const std::string& host);

// "http://wpad.<domain>/wpad.dat" for the first candidate that resolves, else empty.
std::string SWDetectWpadURL(const std::string& domain, const SWHostResolver& resolves);

enum class SWPacAnswer { Proxy, Direct, Unreadable };

// Reads the answer of a script that always gives the same answer; the first entry of that answer counts.
// PROXY/HTTP h:p -> "h:p", HTTPS h:p -> "https://h:p", SOCKS/SOCKS5 h:p -> "socks5://h:p", SOCKS4 ->
// "socks4://".
SWPacAnswer SWReadSimplePac(const std::string& script, std::string& proxy);

// The process-wide memory of the auto-proxy script URL (empty = looked for, none found). It expires, so a
// script that appears later, or one that went away, is found by a later call.
class SWAutoProxyMemory {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kLifetime{15};

    // False when nothing is remembered or what was remembered has expired.
    static bool Get(std::string& scriptUrl, Clock::time_point now = Clock::now());
    static void Set(const std::string& scriptUrl, Clock::time_point now = Clock::now());
    // Forget: the next call looks for the script again.
    static void Reset();
};
