#include "common/SWAutoProxy.h"

#include "common/SWLogger.h"
#include "common/SWText.h"

#include <fcntl.h>
#include <libpsl.h>
#include <netdb.h>
#include <pacparser.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/SWAddressInfo.h"
#include "platform/SWFileDescriptor.h"
#include "platform/SWFileOps.h"

namespace {

// What the child may write: an answer longer than this is refused, an error text is cut there.
constexpr size_t kMaxPacOutput = 8 * 1024;

bool IsHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

// The engine's messages in the child that runs a script.
std::string gPacErrors;

int CollectPacError(const char* format, va_list args) {
    gPacErrors += SWFormatV(format, args);
    return 0;
}

// Control characters of the engine's or the script's text become blanks: it goes into one log line.
std::string OneLine(const std::string& text) {
    std::string line;
    for (unsigned char c : text) {
        bool blank = c < 0x20 || c == 0x7f;
        if (!blank || (!line.empty() && line.back() != ' ')) {
            line += blank ? ' ' : static_cast<char>(c);
        }
    }
    return SWTrim(line);
}

// The size of this process's address space, which a forked child starts with; 0 when unknown.
rlim_t AddressSpaceSize() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// Bounds the child in memory and CPU time: a script that allocates without end fails in the engine or
// dies, and a child whose parent no longer waits cannot spin on.
void LimitChild(rlim_t inheritedBytes, std::chrono::milliseconds limit) {
    const rlim_t bound = inheritedBytes + static_cast<rlim_t>(kPacMemoryBudget);
    rlimit memory{bound, bound};
    setrlimit(RLIMIT_AS, &memory);
    const rlim_t seconds = static_cast<rlim_t>(limit.count() / 1000) + 1;
    rlimit cpu{seconds, seconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
}

enum class ChildEnd { Answered, TimedOut, TooLong, Killed };

// Runs the script in a child process: the engine keeps process-wide state, may crash on a hostile script and
// cannot be interrupted, so it never runs in this process, and a script that does not end is killed at the
// limit. The child writes "P<answer>" or "E<engine messages>". What a child that died of a signal wrote
// does not count.
ChildEnd RunInChild(const std::string& script, const std::string& url, const std::string& host,
                    std::chrono::milliseconds limit, std::string& output) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        output = "EThe script could not be run.";
        return ChildEnd::Answered;
    }
    SWFileDescriptor readEnd(pipeFds[0]);
    SWFileDescriptor writeEnd(pipeFds[1]);
    const rlim_t inheritedBytes = AddressSpaceSize();
    pid_t pid = fork();
    if (pid < 0) {
        output = "EThe script could not be run.";
        return ChildEnd::Answered;
    }
    if (pid == 0) {
        readEnd.Close();
        if (inheritedBytes > 0) {
            LimitChild(inheritedBytes, limit);
        }
        pacparser_set_error_printer(&CollectPacError);
        const char* found = nullptr;
        if (pacparser_init() != 0 && pacparser_parse_pac_string(script.c_str()) != 0) {
            found = pacparser_find_proxy(url.c_str(), host.c_str());
        }
        std::string ignored;  // a parent that went away reads nothing either way
        if (found != nullptr) {
            SWFileOps::WriteAll(writeEnd.Get(), "P", ignored);
            SWFileOps::WriteAll(writeEnd.Get(), found, ignored);
        } else {
            SWFileOps::WriteAll(writeEnd.Get(), "E" + gPacErrors.substr(0, kMaxPacOutput), ignored);
        }
        _exit(0);
    }
    writeEnd.Close();
    auto deadline = std::chrono::steady_clock::now() + limit;
    ChildEnd end = ChildEnd::TimedOut;
    bool reading = true;
    while (reading) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd ready{readEnd.Get(), POLLIN, 0};
        int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            break;
        }
        char chunk[4096];
        ssize_t n = read(readEnd.Get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            end = ChildEnd::Answered;
            reading = false;
        } else if (output.size() + static_cast<size_t>(n) > kMaxPacOutput + 1) {
            end = ChildEnd::TooLong;
            reading = false;
        } else {
            output.append(chunk, static_cast<size_t>(n));
        }
    }
    readEnd.Close();
    if (end != ChildEnd::Answered) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (end == ChildEnd::Answered && WIFSIGNALED(status)) {
        output = SWFormat("EThe script was ended by signal %d (memory or CPU limit).", WTERMSIG(status));
        end = ChildEnd::Killed;
    }
    return end;
}

// The public suffix list that comes with the library; it needs no file and is never freed.
bool IsPublicSuffix(const std::string& name) {
    const psl_ctx_t* list = psl_builtin();
    // Without a list only a single label counts as public.
    return list != nullptr ? psl_is_public_suffix(list, name.c_str()) != 0
                           : name.find('.') == std::string::npos;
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
    // Stop before a public suffix: "wpad.co.uk" belongs to whoever registered it, not to this site.
    while (!IsPublicSuffix(name)) {
        result.push_back("wpad." + name);
        size_t dot = name.find('.');
        if (dot == std::string::npos) {
            break;
        }
        name = name.substr(dot + 1);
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
    return SWAddressInfo(host, AF_UNSPEC, SOCK_STREAM).Error() == 0;
}

std::string SWDetectWpadURL(const std::string& domain, const SWHostResolver& resolves) {
    for (const std::string& candidate : SWWpadCandidates(domain)) {
        if (resolves(candidate)) {
            return "http://" + candidate + "/wpad.dat";
        }
    }
    return "";
}

SWPacAnswer SWEvaluatePac(const std::string& script, const std::string& url, const std::string& host,
                          std::string& proxy, std::string& error, std::chrono::milliseconds limit) {
    proxy.clear();
    error.clear();
    // Both are pasted into a script by the engine: nothing that could end its string literal.
    auto unsafe = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(),
                           [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\' || c == '\''; });
    };
    if (unsafe(url) || unsafe(host) || host.empty()) {
        error = "The URL cannot be handed to the script.";
        return SWPacAnswer::Unreadable;
    }
    std::string output;
    switch (RunInChild(script, url, host, limit, output)) {
        case ChildEnd::TimedOut:
            error =
                SWFormat("The script did not finish within %lld ms.", static_cast<long long>(limit.count()));
            return SWPacAnswer::Unreadable;
        case ChildEnd::TooLong:
            error = SWFormat("The script's answer is longer than %zu bytes.", kMaxPacOutput);
            return SWPacAnswer::Unreadable;
        case ChildEnd::Answered:
        case ChildEnd::Killed:
            break;
    }
    if (output.empty() || output[0] != 'P') {
        error = output.size() > 1 ? OneLine(output.substr(1)) : "The script gave no answer.";
        return SWPacAnswer::Unreadable;
    }
    std::string answer = output.substr(1);
    SWPacAnswer result = SWProxyFromPacAnswer(answer, proxy);
    if (result == SWPacAnswer::Unreadable) {
        error = "The script's answer is not understood: " + OneLine(answer);
    }
    return result;
}

SWPacAnswer SWProxyFromPacAnswer(const std::string& answer, std::string& proxy) {
    proxy.clear();
    std::string first = SWTrim(answer.substr(0, answer.find(';')));
    std::istringstream words(first);
    std::string kind;
    std::string address;
    words >> kind >> address;
    kind = SWLower(kind);
    if (kind == "direct" && address.empty()) {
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
