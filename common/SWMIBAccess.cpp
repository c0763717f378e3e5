/*
 * Answers SWMIBAccess's questions from this computer's own network tables. It turns text into an
 * IPv4 address, finds a MAC address in the kernel's ARP table text, lists the interfaces that are
 * up with their first IPv4 address, and works out a subnet's host range. The helpers in the
 * anonymous namespace parse the ARP table's hexadecimal and MAC columns and map link types to
 * interface type numbers. Addresses stay in network byte order throughout; only GetSubnetRange
 * turns them to host order for its arithmetic, and back.
 */
#include "common/SWMIBAccess.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/SWAddressInfo.h"

namespace {

constexpr unsigned ArpFlagComplete = 0x2;  // ATF_COM
constexpr unsigned ArpHardwareEthernet = 0x1;

// The whole text must parse as hexadecimal within 32 bits. "0x2" and "2" both give 2, while "2z"
// fails on the leftover character.
bool ParseHex(const std::string& text, unsigned& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || parsed > 0xFFFFFFFFul) {
        return false;
    }
    value = static_cast<unsigned>(parsed);
    return true;
}

// The trailing %c catches any character after the sixth pair, making sscanf return 7, so only
// exactly six pairs of 17 characters in all pass.
bool ParseMac(const std::string& text, std::array<uint8_t, 6>& mac) {
    unsigned bytes[6];
    char tail = 0;
    if (text.size() != 17 || std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &bytes[0], &bytes[1],
                                         &bytes[2], &bytes[3], &bytes[4], &bytes[5], &tail) != 6) {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        mac[i] = static_cast<uint8_t>(bytes[i]);
    }
    return true;
}

// This is true for empty text too, so callers must reject empty text first.
bool LooksNumeric(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Loopback wins whichever way it shows. GetAddressTable first passes hardware type 0, so any other
// interface reads as 1 until its link entry refines it.
uint32_t InterfaceTypeOf(unsigned flags, unsigned short hardwareType) {
    if ((flags & IFF_LOOPBACK) || hardwareType == ARPHRD_LOOPBACK) {
        return SWMIBAccess::SoftwareLoopbackType;
    }
    switch (hardwareType) {
        case ARPHRD_ETHER:
            return 6;
        case ARPHRD_PPP:
            return 23;
        default:
            return 1;
    }
}

// Lets unique_ptr free the getifaddrs list on every return path.
struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

}  // namespace

SWMIBAccess::SWMIBAccess(std::string arpTablePath) : mstrArpTablePath(std::move(arpTablePath)) {}

bool SWMIBAccess::ResolveAddress(const std::string& text, uint32_t& address) const {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
        address = parsed.s_addr;
        return true;
    }
    // Host names never consist of digits and dots alone; such text is a bad address, not a name to look up.
    if (text.empty() || text.size() > 253 || LooksNumeric(text)) {
        return false;
    }
    SWAddressInfo found(text, AF_INET, SOCK_STREAM);
    if (found.First() == nullptr) {
        return false;
    }
    // The cast holds because only AF_INET results were asked for.
    address = reinterpret_cast<const sockaddr_in*>(found.First()->ai_addr)->sin_addr.s_addr;
    return true;
}

bool SWMIBAccess::GetMACFromARP(uint32_t address, std::array<uint8_t, 6>& mac) const {
    // The table is read afresh on every call, so each answer reflects the current ARP state.
    std::ifstream table(mstrArpTablePath);
    if (!table) {
        return false;
    }
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string ip, hardwareType, flags, hardwareAddress;
        // Rows with fewer than four fields are skipped, not treated as an error.
        if (!(fields >> ip >> hardwareType >> flags >> hardwareAddress)) {
            continue;
        }
        in_addr rowAddress{};
        unsigned type = 0, flagBits = 0;
        std::array<uint8_t, 6> found{};
        if (inet_pton(AF_INET, ip.c_str(), &rowAddress) != 1 || rowAddress.s_addr != address ||
            !ParseHex(hardwareType, type) || !ParseHex(flags, flagBits) || type != ArpHardwareEthernet ||
            !(flagBits & ArpFlagComplete) || !ParseMac(hardwareAddress, found)) {
            continue;
        }
        if (std::all_of(found.begin(), found.end(), [](uint8_t b) { return b == 0; })) {
            continue;
        }
        // The first row that passes every check wins. The MAC is written only here.
        mac = found;
        return true;
    }
    return false;
}

bool SWMIBAccess::GetAddressTable(std::vector<SWMIBInterfaceEntry>& entries) const {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        return false;
    }
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    // Keying by index merges all of an interface's entries and yields index order.
    std::map<uint32_t, SWMIBInterfaceEntry> byIndex;
    // Link entries come first in the list; the first IPv4 entry of an interface is its primary address.
    for (const ifaddrs* item = list.get(); item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || !(item->ifa_flags & IFF_UP)) {
            continue;
        }
        const uint32_t index = if_nametoindex(item->ifa_name);
        if (index == 0) {
            continue;
        }
        auto [it, added] = byIndex.try_emplace(index);
        SWMIBInterfaceEntry& entry = it->second;
        if (added) {
            entry.InterfaceIndex = index;
            entry.Description = std::string(item->ifa_name).substr(0, 255);
            entry.InterfaceType = InterfaceTypeOf(item->ifa_flags, 0);
        }
        if (item->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
            entry.InterfaceType = InterfaceTypeOf(item->ifa_flags, link->sll_hatype);
            // Clamped to 8 bytes, the size of PhysicalAddress, so copy_n cannot overrun it.
            entry.PhysicalAddressLength = std::min<uint32_t>(link->sll_halen, 8);
            std::copy_n(link->sll_addr, entry.PhysicalAddressLength, entry.PhysicalAddress.begin());
        } else if (item->ifa_addr->sa_family == AF_INET && entry.Address == 0) {
            entry.Address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr;
            if (item->ifa_netmask != nullptr) {
                entry.SubnetMask = reinterpret_cast<const sockaddr_in*>(item->ifa_netmask)->sin_addr.s_addr;
            }
        }
    }
    // Entries are cleared only after getifaddrs succeeds; on failure they are left as they were.
    entries.clear();
    for (auto& [index, entry] : byIndex) {
        entries.push_back(std::move(entry));
    }
    return !entries.empty();
}

bool SWMIBAccess::GetSubnetRange(const SWMIBInterfaceEntry& entry, uint32_t& first, uint32_t& last,
                                 int& addressClass, uint32_t& mask) {
    const uint32_t hostAddress = ntohl(entry.Address);
    const uint32_t hostMask = ntohl(entry.SubnetMask);
    const uint32_t hostPart = ~hostMask;
    // A contiguous mask leaves a host part of the form 0...01...1, so host part + 1 is a power of two.
    const bool contiguous = (hostPart & (hostPart + 1)) == 0;
    if (hostAddress == 0 || hostMask == 0 || !contiguous || hostPart < 3) {
        return false;
    }
    const uint32_t network = hostAddress & hostMask;
    const uint32_t firstOctet = hostAddress >> 24;
    // The class follows the first octet, so 192 gives 3.
    addressClass = firstOctet >= 192 ? 3 : firstOctet >= 128 ? 2 : 1;
    first = htonl(network + 1);
    last = htonl(network + hostPart - 1);
    mask = entry.SubnetMask;
    return true;
}
