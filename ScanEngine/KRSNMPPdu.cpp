/*
 * Each free of a library PDU takes the process-wide library lock for its own call.
 */
#include "ScanEngine/KRSNMPPdu.h"

#include <mutex>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "ScanEngine/KRSNMPLibrary.h"

void KRSNMPPduFree::operator()(snmp_pdu* pdu) const {
    std::lock_guard<std::mutex> guard(KRSNMPLibrary::Lock());
    snmp_free_pdu(pdu);
}
