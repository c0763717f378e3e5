/*
 * Maps the scan settings' numeric protocol codes to the library's protocol OIDs, the hash kind and
 * privacy key lengths. Unknown codes give the no-auth or no-privacy OID and a key length of 0.
 */
#include "ScanEngine/KRSNMPProtocols.h"

#include <net-snmp/library/transform_oids.h>

KRSNMPProtocolOid KRSNMPAuthProtocolOid(int code) {
    switch (code) {
        case SNMPV3_AUTH_MD5:
            return {usmHMACMD5AuthProtocol, USM_AUTH_PROTO_MD5_LEN};
        case SNMPV3_AUTH_SHA:
            return {usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN};
        default:
            return {usmNoAuthProtocol, USM_AUTH_PROTO_NOAUTH_LEN};
    }
}

bool KRSNMPHasAuth(int code) {
    return code == SNMPV3_AUTH_MD5 || code == SNMPV3_AUTH_SHA;
}

// Any code but MD5, no authentication included, gives SHA1, so the result has meaning only where
// KRSNMPHasAuth is true.
KRSNMPAuthHash KRSNMPAuthHashOf(int code) {
    return code == SNMPV3_AUTH_MD5 ? KRSNMPAuthHash::MD5 : KRSNMPAuthHash::SHA1;
}

KRSNMPProtocolOid KRSNMPPrivacyProtocolOid(int code) {
    switch (code) {
        case SNMPV3_PRIV_DES:
            return {usmDESPrivProtocol, USM_PRIV_PROTO_DES_LEN};
        case SNMPV3_PRIV_AES128:
            return {usmAESPrivProtocol, USM_PRIV_PROTO_AES_LEN};
        case SNMPV3_PRIV_AES192:
            // The length comes from the OID array itself through OID_LENGTH rather than from a
            // named length constant.
            return {usmAES192PrivProtocol, OID_LENGTH(usmAES192PrivProtocol)};
        case SNMPV3_PRIV_AES256:
            return {usmAES256PrivProtocol, OID_LENGTH(usmAES256PrivProtocol)};
        default:
            return {usmNoPrivProtocol, USM_PRIV_PROTO_NOPRIV_LEN};
    }
}

size_t KRSNMPPrivacyKeyLength(int code) {
    switch (code) {
        // DES shares 16 bytes with AES-128: the USM DES key is 8 key bytes followed by 8 pre-IV
        // bytes.
        case SNMPV3_PRIV_DES:
        case SNMPV3_PRIV_AES128:
            return 16;
        case SNMPV3_PRIV_AES192:
            return 24;
        case SNMPV3_PRIV_AES256:
            return 32;
        default:
            return 0;
    }
}
