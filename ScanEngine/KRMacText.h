#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// The MAC text every printer key is built from: six bytes as upper-case hex pairs joined by "-". Both sources
// of a MAC address (the device's MIB, the local ARP table) go through here, so one device always gets one
// text.
inline std::string KRFormatMac(const uint8_t* bytes) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4], bytes[5]);
    return text;
}
