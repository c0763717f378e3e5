/*
 * Turns raw library and PDU statuses into KRSNMPResult, converts a time-out to hundredths and
 * works out which USM check a Report counts. Each status that KRSNMPReportStatus finds in usmStats
 * is one that KRSNMPIsAuthorisationStatus accepts, so such a Report ends as KRSNMP_AUTHORIZATION.
 */
#include "ScanEngine/KRSNMPStatus.h"

#include "ScanEngine/IKRSNMP.h"
#include "ScanEngine/KRSNMPOid.h"

int32_t KRSNMPTimeoutHundredths(int32_t milliseconds) {
    // Values below 10 ms are raised to 10 before the integer division, so the result is never
    // below 1: 250 gives 25, while 5 and 19 both give 1.
    return (milliseconds < 10 ? 10 : milliseconds) / 10;
}

bool KRSNMPIsAuthorisationStatus(int status) {
    switch (status) {
        case SNMP_ERR_AUTHORIZATIONERROR:
        case SNMPERR_UNKNOWN_ENG_ID:
        case SNMPERR_UNKNOWN_USER_NAME:
        case SNMPERR_UNSUPPORTED_SEC_LEVEL:
        case SNMPERR_AUTHENTICATION_FAILURE:
        case SNMPERR_NOT_IN_TIME_WINDOW:
        case SNMPERR_DECRYPTION_ERR:
            return true;
        default:
            // Any other status also counts when it lies between SNMPERR_USM_DECRYPTIONERROR and
            // SNMPERR_USM_GENERICERROR inclusive.
            return status <= SNMPERR_USM_GENERICERROR && status >= SNMPERR_USM_DECRYPTIONERROR;
    }
}

KRSNMPResult KRSNMPResultForStatus(int status, KRSNMPRequestKind kind) {
    if (status == SNMPERR_SUCCESS) {
        return KRSNMP_SUCCESS;
    }
    if (status == SNMPERR_TIMEOUT) {
        return KRSNMP_TIMEOUT;
    }
    if (status == SNMP_ERR_NOSUCHNAME) {
        // For a list or a walk, noSuchName counts as success; only a single request reports it as
        // not found.
        return kind == KRSNMPRequestKind::Single ? KRSNMP_NOT_FOUND : KRSNMP_SUCCESS;
    }
    if (KRSNMPIsAuthorisationStatus(status)) {
        return KRSNMP_AUTHORIZATION;
    }
    return KRSNMP_FAILURE;
}

int KRSNMPReportStatus(const netsnmp_pdu& report) {
    static const oid kUsmStats[] = {1, 3, 6, 1, 6, 3, 15, 1, 1};
    static const int kStatus[] = {SNMPERR_UNSUPPORTED_SEC_LEVEL,  SNMPERR_NOT_IN_TIME_WINDOW,
                                  SNMPERR_UNKNOWN_USER_NAME,      SNMPERR_UNKNOWN_ENG_ID,
                                  SNMPERR_AUTHENTICATION_FAILURE, SNMPERR_DECRYPTION_ERR};
    const netsnmp_variable_list* first = report.variables;
    const size_t prefix = OID_LENGTH(kUsmStats);
    // The name must be longer than the prefix so that a counter sub-identifier follows it:
    // 1.3.6.1.6.3.15.1.1.2.0 has counter 2, which gives SNMPERR_NOT_IN_TIME_WINDOW.
    if (!first || first->name_length <= prefix) {
        return SNMPERR_UNKNOWN_REPORT;
    }
    if (KRSNMPCompareOid(first->name, prefix, kUsmStats, prefix) != 0) {
        return SNMPERR_UNKNOWN_REPORT;
    }
    const oid counter = first->name[prefix];
    if (counter < 1 || counter > 6) {
        return SNMPERR_UNKNOWN_REPORT;
    }
    return kStatus[counter - 1];
}
