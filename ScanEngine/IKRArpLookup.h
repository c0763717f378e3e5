#pragma once

#include <array>
#include <cstdint>
#include <string>

// Looks an address up in the local ARP table; the fallback when a device does not report its MAC address.
class IKRArpLookup {
  public:
    virtual ~IKRArpLookup() = default;
    // IPv4 address (network byte order) of a dotted address or host name; false when neither works.
    virtual bool ResolveAddress(const std::string& address, uint32_t& ipv4) = 0;
    // True with the six bytes when the table holds a complete entry for the address.
    virtual bool GetMACFromARP(uint32_t ipv4, std::array<uint8_t, 6>& mac) = 0;
};

// Finds nothing: used until a real ARP table reader is installed.
class CKRNoArpLookup : public IKRArpLookup {
  public:
    bool ResolveAddress(const std::string&, uint32_t&) override { return false; }
    bool GetMACFromARP(uint32_t, std::array<uint8_t, 6>&) override { return false; }
};
