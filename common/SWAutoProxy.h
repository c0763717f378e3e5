#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Finding a proxy through an auto-proxy script: the script is run for the URL being called, with the
// standard helper functions (dnsDomainIs, shExpMatch, isInNet, ...).

// WPAD host names for a DNS domain, most specific first, never at or above a public suffix:
// "a.example.com" -> "wpad.a.example.com", "wpad.example.com"; "a.example.co.uk" never gives "wpad.co.uk".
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

// Runs the script's FindProxyForURL for the URL and its host, in a child process ended at the limit; the
// first entry of the answer counts (see SWProxyFromPacAnswer). Unreadable, with the reason in error (the
// engine's message for a script that does not parse), when the script does not run, gives no answer or does
// not finish in time.
constexpr std::chrono::milliseconds kPacTimeLimit{10000};
// Address space the child may add to what it inherits: a PAC script needs a few MiB, a hostile one would
// take all the machine has within the time limit. The address sanitizer's allocator keeps freed blocks in
// quarantine and maps its own bookkeeping, so a sanitized build needs more.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kPacMemoryBudget = size_t{1024} * 1024 * 1024;
#else
constexpr size_t kPacMemoryBudget = size_t{128} * 1024 * 1024;
#endif
SWPacAnswer SWEvaluatePac(const std::string& script, const std::string& url, const std::string& host,
                          std::string& proxy, std::string& error,
                          std::chrono::milliseconds limit = kPacTimeLimit);

// The first entry of a script's answer: PROXY/HTTP h:p -> "h:p", HTTPS h:p -> "https://h:p", SOCKS/SOCKS5
// h:p -> "socks5://h:p", SOCKS4 -> "socks4://", DIRECT -> Direct with an empty proxy.
SWPacAnswer SWProxyFromPacAnswer(const std::string& answer, std::string& proxy);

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
