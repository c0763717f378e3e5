#pragma once

#include <cstdint>

#include "ScanEngine/IKRSNMP.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

// From the library's statuses to KRSNMPResult. A raw status is 0, a PDU error status (positive, e.g. 2
// noSuchName, 16 authorizationError) or a library code (negative SNMPERR_ value).

// Time-out per try in hundredths of a second: 250 ms gives 25, anything below 20 ms gives 1.
int32_t KRSNMPTimeoutHundredths(int32_t milliseconds);

enum class KRSNMPRequestKind { Single, List, Walk };

// True for authorizationError and every user-based-security failure of the library.
bool KRSNMPIsAuthorisationStatus(int status);
KRSNMPResult KRSNMPResultForStatus(int status, KRSNMPRequestKind kind);
// The status a Report reply stands for: the USM failure its first variable counts (usmStats 1..6), else
// SNMPERR_UNKNOWN_REPORT.
int KRSNMPReportStatus(const netsnmp_pdu& report);
