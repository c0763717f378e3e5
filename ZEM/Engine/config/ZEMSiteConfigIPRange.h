#pragma once

#include <cstdint>
#include <optional>
#include <string>

// One address range of a site configuration. Addresses and the mask are in host order (first octet in the
// most significant byte).
class ZEMSiteConfigIPRange {
  public:
    ZEMSiteConfigIPRange() = default;
    ZEMSiteConfigIPRange(uint32_t from, uint32_t to, uint32_t subnet) : From(from), To(to), Subnet(subnet) {}
    // From dotted texts, each possibly absent. An absent or unconvertible first or last address leaves the
    // range 0 to 0; a last address of 0.0.0.0 means the first one; an absent, unconvertible or 0.0.0.0 mask
    // means 255.255.255.0.
    ZEMSiteConfigIPRange(const std::optional<std::string>& first, const std::optional<std::string>& last,
                         const std::optional<std::string>& mask);
    ZEMSiteConfigIPRange(const ZEMSiteConfigIPRange&) = default;
    ZEMSiteConfigIPRange& operator=(const ZEMSiteConfigIPRange&) = default;
    virtual ~ZEMSiteConfigIPRange() = default;

    // A range that can be scanned: a first address other than 0 and no last address before it.
    bool mblnIsUsable() const { return From != 0 && From <= To; }

    // Strict dotted quad into host order. 255.255.255.255 is refused: it is no host and no usable mask.
    static bool mblnParseAddress(const std::string& text, uint32_t& hostOrder);
    // "%d.%d.%d.%d" from the most significant octet down.
    static std::string FormatAddress(uint32_t hostOrder);

    bool operator==(const ZEMSiteConfigIPRange& other) const {
        return From == other.From && To == other.To && Subnet == other.Subnet;
    }

    uint32_t From = 0;
    uint32_t To = 0;
    uint32_t Subnet = 0;
};
