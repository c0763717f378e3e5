// KRSNMP: the network information of a device (GetNetworkInfo: its MAC address and subnet mask).
#include <strings.h>

#include <cstdio>
#include <string>

#include "ScanEngine/KRMacText.h"
#include "ScanEngine/KRSNMP.h"
#include "ScanEngine/KRSNMPValueFormat.h"
#include "common/SWCipher.h"

namespace {

constexpr const char* kAddressTable = "1.3.6.1.2.1.4.20";
constexpr const char* kIfIndexColumn = "1.3.6.1.2.1.4.20.1.2.";
constexpr const char* kMaskColumn = "1.3.6.1.2.1.4.20.1.3.";
constexpr const char* kPhysAddressColumn = "1.3.6.1.2.1.2.2.1.6";
// Length of "1.3.6.1.2.1.4.20.1.1.": the rest of an address row's OID is its instance.
constexpr size_t kAddressPrefixLength = 21;

// Case-insensitive comparison, so hex digits in either case match.
bool SameText(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The six octets of an interface address. Some agents type it as text ("88:51:fb:e8:48:c7",
// "0:15:99:7d:b1:6a"): that form is read as the address it spells, or the device would end up without a MAC
// and be dropped.
std::string MacOctets(const std::string& value) {
    // Six bytes are taken as the raw octets already.
    if (value.size() == 6) {
        return value;
    }
    std::string octets;
    size_t position = 0;
    // Trailing spaces and NULs are trimmed before the text is split.
    size_t end = value.find_last_not_of(std::string(" \0", 2));
    std::string text = end == std::string::npos ? std::string() : value.substr(0, end + 1);
    // Splits on ':' or '-'. Any group that is empty, longer than two characters or not hex returns
    // the value unchanged. Stopping at a seventh group makes the result fail the six-octet check.
    while (position <= text.size() && octets.size() < 7) {
        size_t next = text.find_first_of(":-", position);
        std::string group =
            text.substr(position, next == std::string::npos ? std::string::npos : next - position);
        if (group.empty() || group.size() > 2 ||
            group.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return value;
        }
        octets.push_back(static_cast<char>(std::stoi(group, nullptr, 16)));
        if (next == std::string::npos) {
            break;
        }
        position = next + 1;
    }
    return octets.size() == 6 ? octets : value;
}

// Six octets, not all zero.
bool UsableMac(const std::string& value) {
    if (value.size() != 6) {
        return false;
    }
    for (char c : value) {
        if (c != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

KRSNMPResult KRSNMP::GetNetworkInfo(std::string& macAddress, std::string& subnetMask) {
    std::string instance;
    std::string ifIndex;
    std::string mask;
    std::string mac;
    KRSNMPRows rows;
    if (GetSNMPTable(kAddressTable, rows, -1, true) != KRSNMP_SUCCESS) {
        mLog("KRSNMP::GetNetworkInfo - Failed to get the IP Address table");
    } else {
        mLog("KRSNMP::GetNetworkInfo - Successfully got the IP Address table");
        for (const KRSNMPRow& row : rows) {
            if (instance.empty()) {
                // Rows are skipped until one whose value is the target address gives the instance;
                // only rows after that one are searched for its ifIndex and mask.
                if (SameText(row.Value, mTarget) && row.Oid.size() > kAddressPrefixLength) {
                    instance = row.Oid.substr(kAddressPrefixLength);
                }
                if (instance.empty()) {
                    continue;
                }
            }
            if (ifIndex.empty() && SameText(row.Oid, kIfIndexColumn + instance)) {
                ifIndex = row.Value;
            }
            if (mask.empty() && row.Oid == kMaskColumn + instance) {
                mask = row.Value;
            }
            if (!ifIndex.empty() && !mask.empty()) {
                break;
            }
        }

        std::string oid = std::string(kPhysAddressColumn) + ".";
        // Without an ifIndex, interface 1 is read.
        if (ifIndex.empty()) {
            oid += "1";
            mLog(
                "KRSNMP::GetNetworkInfo - Failed to find the instance id, "
                "using first MAC address in the table.");
        } else {
            oid += ifIndex;
        }
        std::string value;
        int read = GetSNMPValue(oid, value, true, true);
        // Converted even when the read failed, so the log below shows octets rather than text.
        value = MacOctets(value);
        if (read != KRSNMP_SUCCESS) {
            mLog("KRSNMP::GetNetworkInfo - No MAC address found at oid: %s", oid.c_str());
        } else if (UsableMac(value)) {
            macAddress = KRFormatMac(reinterpret_cast<const uint8_t*>(value.data()));
            subnetMask = mask;
            return KRSNMP_SUCCESS;
        } else if (value.size() == 6) {
            mLog("KRSNMP::GetNetworkInfo - MAC address was all zero's.");
        } else {
            // Device octets go to the log as hex, never raw.
            mLog("KRSNMP::GetNetworkInfo - MAC address '%s' at oid '%s' was not long enough.",
                 SWCipher::HexEncode(value).c_str(), oid.c_str());
        }
    }

    KRSNMPResult result = KRSNMP_SUCCESS;
    mLog(
        "KRSNMP::GetNetworkInfo - No MAC address yet has been found.  "
        "Rolling through the interface table for a MAC.");
    if (GetSNMPTable(kPhysAddressColumn, rows, -1, true) != KRSNMP_SUCCESS) {
        // A failed interface table read returns KRSNMP_SAME_SEED, with any mask found still passed
        // back and the MAC left empty.
        result = KRSNMP_SAME_SEED;
    } else {
        mLog("ScanEngine::GetNetworkInfo - Successfully got the interface table");
        const std::string wanted =
            ifIndex.empty() ? std::string() : std::string(kPhysAddressColumn) + "." + ifIndex;
        // Each usable MAC overwrites mac. Without a wanted OID the first one is kept; with one,
        // the loop stops at the matching row, or else keeps the last usable MAC.
        for (const KRSNMPRow& row : rows) {
            std::string octets = MacOctets(row.Value);
            if (!UsableMac(octets)) {
                continue;
            }
            mac = KRFormatMac(reinterpret_cast<const uint8_t*>(octets.data()));
            if (wanted.empty() || SameText(row.Oid, wanted)) {
                break;
            }
        }
    }
    subnetMask = mask;
    macAddress = mac;
    // A table that was read but held no usable MAC still returns success, with macAddress empty.
    return result;
}
