#pragma once

#include <cstddef>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "ScanEngine/CKRLuaSNMPSecurity.h"
#include "ScanEngine/KRSNMPKeys.h"

// The scan settings' protocol codes (SNMPv3AuthProtocol, SNMPv3PrivacyProtocol) and what they stand for in
// the library.
struct KRSNMPProtocolOid {
    const oid* Oid;
    size_t Length;
};

// 2 HMAC-MD5, 3 HMAC-SHA, anything else none.
KRSNMPProtocolOid KRSNMPAuthProtocolOid(int code);
bool KRSNMPHasAuth(int code);
KRSNMPAuthHash KRSNMPAuthHashOf(int code);
// 2 DES, 4 AES-128, 20 AES-192, 21 AES-256, anything else none.
KRSNMPProtocolOid KRSNMPPrivacyProtocolOid(int code);
// Key length the cipher needs; 0 for none.
size_t KRSNMPPrivacyKeyLength(int code);
