#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One local interface with its IPv4 address. Addresses and masks are in network byte order (first octet in
// the lowest-addressed byte), as the system's own tables hold them.
struct SWMIBInterfaceEntry {
    uint32_t InterfaceIndex = 0;
    std::string Description;     // the interface name
    uint32_t InterfaceType = 0;  // IANA ifType: 6 Ethernet, 24 software loopback, 23 PPP, 1 other
    uint32_t Address = 0;        // 0 when the interface has no IPv4 address
    std::array<uint8_t, 8> PhysicalAddress{};
    uint32_t PhysicalAddressLength = 0;
    uint32_t SubnetMask = 0;  // 0 when the interface has no IPv4 address
};

// This computer's own network tables: the ARP table and the interfaces with their IPv4 addresses. Objects
// hold no shared state and are cheap; each thread may build its own.
class SWMIBAccess {
  public:
    static constexpr const char* DefaultArpTablePath = "/proc/net/arp";
    static constexpr uint32_t SoftwareLoopbackType = 24;

    // arpTablePath: the kernel's ARP table in its text form; tests hand in a fixture.
    explicit SWMIBAccess(std::string arpTablePath = DefaultArpTablePath);
    virtual ~SWMIBAccess() = default;

    // Dotted IPv4 text, else the first IPv4 address of the host name, in network byte order. A dotted
    // address never reaches the name service, nor does text made only of digits and dots that does not
    // parse. False when neither works.
    bool ResolveAddress(const std::string& text, uint32_t& address) const;

    // The MAC address of a complete Ethernet entry for the address (network byte order) in the ARP table.
    // Incomplete entries, other hardware types and all-zero addresses are not MAC addresses. False leaves
    // the MAC untouched.
    bool GetMACFromARP(uint32_t address, std::array<uint8_t, 6>& mac) const;

    // Every interface that is up, loopback included (type 24), in interface-index order, each with its
    // primary IPv4 address and mask (0 when it has none). False when the interfaces could not be listed
    // or none is up.
    bool GetAddressTable(std::vector<SWMIBInterfaceEntry>& entries) const;

    // The first and last host address of the entry's subnet (network byte order), the address class by
    // the first octet (1 A, 2 B, 3 C) and the mask used. False, outputs untouched, when the subnet has no
    // two hosts to scan: no address, a mask of 0.0.0.0, 255.255.255.255 or 255.255.255.254, or a mask whose
    // bits are not contiguous.
    static bool GetSubnetRange(const SWMIBInterfaceEntry& entry, uint32_t& first, uint32_t& last,
                               int& addressClass, uint32_t& mask);

    const std::string& ArpTablePath() const { return mstrArpTablePath; }

  private:
    std::string mstrArpTablePath;
};

// The four bytes reversed: network to host order and back.
constexpr uint32_t SwapIPByteOrder(uint32_t address) {
    return ((address & 0x000000FFu) << 24) | ((address & 0x0000FF00u) << 8) | ((address & 0x00FF0000u) >> 8) |
           ((address & 0xFF000000u) >> 24);
}
