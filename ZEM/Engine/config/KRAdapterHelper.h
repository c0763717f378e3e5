#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvane {

// One local adapter that is up, with its first IPv4 address. Address and mask are in network order.
struct KRAdapterRecord {
    int32_t InterfaceType = 0;  // IANA ifType
    std::string Description;    // the interface name, at most 255 characters
    std::array<uint8_t, 6> MACAddress{};
    uint32_t Address = 0;  // 0 when the adapter has no IPv4 address
    uint32_t Mask = 0;
};

// The local adapters, from getifaddrs with the operational state of /sys/class/net. Only static
// operations; the availability flags are process-wide.
class KRAdapterHelper {
  public:
    static constexpr int32_t SoftwareLoopbackType = 24;

    // Makes the adapter list available, once per process. Called at program start.
    static void LoadIPHelper();
    // Makes it unavailable for the rest of the process. Called at program end.
    static void FreeIPHelper();
    static bool mblnIsAvailable();

    // Replaces the list by the adapters that are up, neither loopback nor point-to-point, with an IPv4
    // address, in interface-index order. False, list untouched, when unavailable or the interfaces cannot
    // be listed; true also when none qualified.
    static bool mblnGetAdapters(std::vector<KRAdapterRecord>& adapters);

    // The first and last host of the adapter's network, and its mask and address class (1 A, 2 B, 3 C),
    // in network order. False, outputs untouched, when that network has no two hosts to scan: no address,
    // a /0, /31 or /32 prefix, or a mask that is not contiguous.
    static bool GetAdapterRange(const KRAdapterRecord& adapter, uint32_t& first, uint32_t& last,
                                uint32_t* mask = nullptr, int* addressClass = nullptr);

    static uint32_t SwapBytes(uint32_t value);

    // Whether an interface with these IFF_* flags, ARPHRD type and /sys/class/net operstate (empty when
    // unknown to us) gives a default range.
    static bool mblnQualifies(unsigned flags, unsigned hardwareType, const std::string& operState);
    // IANA ifType of an ARPHRD type.
    static int32_t InterfaceTypeOf(unsigned flags, unsigned hardwareType);
    // Whether the named interface of this network namespace is a point-to-point link.
    static bool mblnIsPointToPoint(const std::string& interfaceName);
};

}  // namespace Korvane
