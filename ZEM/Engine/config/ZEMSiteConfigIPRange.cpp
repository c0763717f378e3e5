/*
 * Converts between dotted IPv4 texts and the host-order From, To and Subnet of a range, filling in
 * a single-address range and the /24 mask when a text leaves them out.
 */
#include "ZEM/Engine/config/ZEMSiteConfigIPRange.h"

#include <arpa/inet.h>

#include <cstdio>

namespace {

constexpr uint32_t kDefaultMask = 0xFFFFFF00u;

}  // namespace

ZEMSiteConfigIPRange::ZEMSiteConfigIPRange(const std::optional<std::string>& first,
                                           const std::optional<std::string>& last,
                                           const std::optional<std::string>& mask) {
    uint32_t from = 0, to = 0;
    if (!first || !last || !mblnParseAddress(*first, from) || !mblnParseAddress(*last, to)) {
        return;
    }
    From = from;
    To = to == 0 ? from : to;
    uint32_t subnet = 0;
    Subnet = mask && mblnParseAddress(*mask, subnet) && subnet != 0 ? subnet : kDefaultMask;
}

bool ZEMSiteConfigIPRange::mblnParseAddress(const std::string& text, uint32_t& hostOrder) {
    in_addr address{};
    // inet_pton with AF_INET takes only four decimal parts; the all-ones address is refused in
    // either byte order, since every byte is 0xFF.
    if (inet_pton(AF_INET, text.c_str(), &address) != 1 || address.s_addr == 0xFFFFFFFFu) {
        return false;
    }
    hostOrder = ntohl(address.s_addr);
    return true;
}

std::string ZEMSiteConfigIPRange::FormatAddress(uint32_t hostOrder) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", hostOrder >> 24, (hostOrder >> 16) & 0xFF,
                  (hostOrder >> 8) & 0xFF, hostOrder & 0xFF);
    return text;
}
