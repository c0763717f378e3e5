/*
 * Lists the host's IPv4 network interfaces that a printer scan can use, via getifaddrs, and works
 * out each one's address range. Interfaces are gathered by kernel index. They are then filtered by
 * flags, hardware type and the operational state read from /sys/class/net, which leaves out
 * loopback, point-to-point and down links. LoadIPHelper must have run before mblnGetAdapters
 * returns anything. FreeIPHelper turns listing off again, and a later LoadIPHelper has no effect.
 */
#include "ZEM/Engine/config/KRAdapterHelper.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>

#include "common/SWMIBAccess.h"

namespace Korvane {

namespace {

// gTried stays set after the first LoadIPHelper, so availability is granted at most once per
// process.
std::atomic<bool> gTried{false};
std::atomic<bool> gAvailable{false};

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// What getifaddrs tells of one interface.
struct Interface {
    std::string name;
    unsigned flags = 0;
    unsigned hardwareType = 0;
    std::array<uint8_t, 6> mac{};
    uint32_t address = 0;
    uint32_t mask = 0;
};

std::string FirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// /sys/class/net shows the network namespace that mounted it, which need not be ours: its operstate counts
// only when the entry carries our interface's index. Empty otherwise.
std::string OperState(const std::string& name, uint32_t index) {
    // The name must be a single path entry, so nothing outside /sys/class/net is read.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        return {};
    }
    const std::string folder = "/sys/class/net/" + name + "/";
    if (FirstLine(folder + "ifindex") != std::to_string(index)) {
        return {};
    }
    return FirstLine(folder + "operstate");
}

bool ListInterfaces(std::map<uint32_t, Interface>& byIndex) {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        return false;
    }
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    for (const ifaddrs* item = list.get(); item != nullptr; item = item->ifa_next) {
        const uint32_t index = if_nametoindex(item->ifa_name);
        if (index == 0) {
            continue;  // an address label such as "eth0:1"; the device's own entry comes first
        }
        // The first entry for an index sets its name and flags; later entries for the same index
        // only add addresses.
        auto [it, added] = byIndex.try_emplace(index);
        Interface& entry = it->second;
        if (added) {
            entry.name = item->ifa_name;
            entry.flags = item->ifa_flags;
        }
        if (item->ifa_addr == nullptr) {
            continue;
        }
        // Packet entries carry the hardware type and link address; only six-byte addresses are
        // kept as the MAC, and any other length leaves it all zero.
        if (item->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
            entry.hardwareType = link->sll_hatype;
            if (link->sll_halen == 6) {
                std::copy_n(link->sll_addr, 6, entry.mac.begin());
            }
        } else if (item->ifa_addr->sa_family == AF_INET && entry.address == 0) {
            // Only the first IPv4 address of each interface is kept; without a netmask, an
            // all-ones mask treats the address as a single host.
            entry.address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr.s_addr;
            entry.mask = item->ifa_netmask != nullptr
                             ? reinterpret_cast<const sockaddr_in*>(item->ifa_netmask)->sin_addr.s_addr
                             : 0xFFFFFFFFu;
        }
    }
    return true;
}

}  // namespace

void KRAdapterHelper::LoadIPHelper() {
    if (gTried.exchange(true)) {
        return;
    }
    gAvailable.store(true);
}

void KRAdapterHelper::FreeIPHelper() {
    gAvailable.store(false);
}

bool KRAdapterHelper::mblnIsAvailable() {
    return gTried.load() && gAvailable.load();
}

// adapters is cleared only after listing succeeds, so a failure leaves the caller's list
// unchanged. Interfaces without an IPv4 address are skipped.
bool KRAdapterHelper::mblnGetAdapters(std::vector<KRAdapterRecord>& adapters) {
    std::map<uint32_t, Interface> byIndex;
    if (!mblnIsAvailable() || !ListInterfaces(byIndex)) {
        return false;
    }
    adapters.clear();
    for (const auto& [index, entry] : byIndex) {
        if (entry.address == 0 ||
            !mblnQualifies(entry.flags, entry.hardwareType, OperState(entry.name, index))) {
            continue;
        }
        KRAdapterRecord record;
        record.InterfaceType = InterfaceTypeOf(entry.flags, entry.hardwareType);
        // The description is cut to 255 characters.
        record.Description = entry.name.substr(0, 255);
        record.MACAddress = entry.mac;
        record.Address = entry.address;
        record.Mask = entry.mask;
        adapters.push_back(std::move(record));
    }
    return true;
}

// mask and addressClass are optional; first and last are written only on success.
bool KRAdapterHelper::GetAdapterRange(const KRAdapterRecord& adapter, uint32_t& first, uint32_t& last,
                                      uint32_t* mask, int* addressClass) {
    SWMIBInterfaceEntry entry;
    entry.Address = adapter.Address;
    entry.SubnetMask = adapter.Mask;
    uint32_t from = 0, to = 0, usedMask = 0;
    int usedClass = 0;
    if (!SWMIBAccess::GetSubnetRange(entry, from, to, usedClass, usedMask)) {
        return false;
    }
    first = from;
    last = to;
    if (mask != nullptr) {
        *mask = usedMask;
    }
    if (addressClass != nullptr) {
        *addressClass = usedClass;
    }
    return true;
}

uint32_t KRAdapterHelper::SwapBytes(uint32_t value) {
    return SwapIPByteOrder(value);
}

bool KRAdapterHelper::mblnQualifies(unsigned flags, unsigned hardwareType, const std::string& operState) {
    // Down interfaces and loopback by flag or by hardware type are refused before the state is
    // looked at.
    if (!(flags & IFF_UP) || InterfaceTypeOf(flags, hardwareType) == SoftwareLoopbackType) {
        return false;
    }
    // A link to one peer is no network of printers.
    if ((flags & IFF_POINTOPOINT) || hardwareType == ARPHRD_PPP) {
        return false;
    }
    // For example, an Ethernet device flagged up whose operstate is "down" is refused, while one
    // reporting "unknown" counts when IFF_RUNNING is set.
    if (operState == "up") {
        return true;
    }
    // Drivers without carrier reporting say "unknown"; the kernel's running flag then tells.
    if (operState.empty() || operState == "unknown") {
        return (flags & IFF_RUNNING) != 0;
    }
    return false;
}

int32_t KRAdapterHelper::InterfaceTypeOf(unsigned flags, unsigned hardwareType) {
    // The loopback flag wins over any hardware type.
    if ((flags & IFF_LOOPBACK) || hardwareType == ARPHRD_LOOPBACK) {
        return SoftwareLoopbackType;
    }
    switch (hardwareType) {
        case ARPHRD_ETHER:
            return 6;
        case ARPHRD_PPP:
            return 23;
        case ARPHRD_IEEE80211:
            return 71;
        case ARPHRD_TUNNEL:
        case ARPHRD_TUNNEL6:
        case ARPHRD_SIT:
            return 131;
        default:
            return 1;
    }
}

// Looks at every interface, up or not, and needs no LoadIPHelper; a failed listing or an unknown
// name gives false.
bool KRAdapterHelper::mblnIsPointToPoint(const std::string& interfaceName) {
    std::map<uint32_t, Interface> byIndex;
    if (!ListInterfaces(byIndex)) {
        return false;
    }
    return std::any_of(byIndex.begin(), byIndex.end(), [&](const auto& item) {
        return item.second.name == interfaceName &&
               ((item.second.flags & IFF_POINTOPOINT) || item.second.hardwareType == ARPHRD_PPP);
    });
}

}  // namespace Korvane
