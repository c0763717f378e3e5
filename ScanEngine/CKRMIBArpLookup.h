#pragma once

#include "ScanEngine/IKRArpLookup.h"
#include "common/SWMIBAccess.h"

// The local ARP table of this computer, for devices that do not report their own MAC address.
class CKRMIBArpLookup : public IKRArpLookup {
  public:
    bool ResolveAddress(const std::string& address, uint32_t& ipv4) override {
        return mAccess.ResolveAddress(address, ipv4);
    }
    bool GetMACFromARP(uint32_t ipv4, std::array<uint8_t, 6>& mac) override {
        return mAccess.GetMACFromARP(ipv4, mac);
    }

  private:
    SWMIBAccess mAccess;
};
