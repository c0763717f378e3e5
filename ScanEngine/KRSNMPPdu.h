#pragma once

#include <memory>

struct snmp_pdu;  // netsnmp_pdu; the library's headers stay inside the session's own files

// Frees a PDU under the library lock. The lock is not recursive: code that holds it lets an owner go only
// after the lock is released (declare the owner before the lock guard).
struct KRSNMPPduFree {
    void operator()(snmp_pdu* pdu) const;
};

// The one owner of a library PDU: a request until the library takes it, a reply until it is read.
using KRSNMPPdu = std::unique_ptr<snmp_pdu, KRSNMPPduFree>;
