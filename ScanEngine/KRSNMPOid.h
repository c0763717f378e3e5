#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

// Object identifiers as our code handles them: dotted text without a leading dot outside, sub-identifier
// arrays towards the library. Prefix tests compare whole sub-identifiers, so 1.3.6.1.2.1.43 is not taken to
// lie under 1.3.6.1.2.1.4.
using KRSNMPOidValue = std::vector<oid>;

// False for an empty text, a text with anything but digits and single dots, or a sub-identifier above 2^32-1.
bool KRSNMPParseOid(const std::string& text, KRSNMPOidValue& value);
std::string KRSNMPFormatOid(const oid* parts, size_t count);
bool KRSNMPOidStartsWith(const oid* parts, size_t count, const KRSNMPOidValue& prefix);
// Lexicographic order of sub-identifier sequences: < 0, 0 or > 0.
int KRSNMPCompareOid(const oid* a, size_t aCount, const oid* b, size_t bCount);
