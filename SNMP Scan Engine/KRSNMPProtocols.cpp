/*
 * Maps the site's SNMPv3 codes (auth 2 MD5, 3 SHA; privacy 2 DES, 4 AES-128, 20 AES-192, 21
 * AES-256) to Net-SNMP protocol OIDs with their lengths and to privacy key sizes; any other code
 * falls back to the "none" protocol or to 0.
 */
#include "SNMP Scan Engine/KRSNMPProtocols.h"

#include <net-snmp/library/transform_oids.h>

KRSNMPProtocolOid KRSNMPAuthProtocolOid(int code) {
    switch (code) {
        case 2:
            return {usmHMACMD5AuthProtocol, USM_AUTH_PROTO_MD5_LEN};
        case 3:
            return {usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN};
        default:
            return {usmNoAuthProtocol, USM_AUTH_PROTO_NOAUTH_LEN};
    }
}

bool KRSNMPHasAuth(int code) {
    return code == 2 || code == 3;
}

// Only code 2 gives MD5; every other code, 1 and unknown ones included, gives SHA1, so
// KRSNMPHasAuth should be checked first.
KRSNMPAuthHash KRSNMPAuthHashOf(int code) {
    return code == 2 ? KRSNMPAuthHash::MD5 : KRSNMPAuthHash::SHA1;
}

KRSNMPProtocolOid KRSNMPPrivacyProtocolOid(int code) {
    switch (code) {
        case 2:
            return {usmDESPrivProtocol, USM_PRIV_PROTO_DES_LEN};
        case 4:
            return {usmAESPrivProtocol, USM_PRIV_PROTO_AES_LEN};
        case 20:
            // These two have no length constant here, so the length is taken from the OID array
            // itself.
            return {usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)};
        case 21:
            return {usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)};
        default:
            return {usmNoPrivProtocol, USM_PRIV_PROTO_NOPRIV_LEN};
    }
}

// Key bytes per code: 16 for codes 2 and 4, 24 for 20, 32 for 21; 0 means no privacy key is used.
size_t KRSNMPPrivacyKeyLength(int code) {
    switch (code) {
        case 2:
        case 4:
            return 16;
        case 20:
            return 24;
        case 21:
            return 32;
        default:
            return 0;
    }
}
