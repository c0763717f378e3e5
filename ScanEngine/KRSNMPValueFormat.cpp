/*
 * Renders variable values as fixed text that the library's output settings cannot change.
 * KRSNMPFormatValue switches on the wire type and hands octets, ticks and OIDs to the helpers
 * above it. KRSNMPFormatWalkValue handles octet strings, TimeTicks and Null its own way and passes
 * every other type to KRSNMPFormatValue, asking for printable octets and clock-text ticks.
 */
#include "ScanEngine/KRSNMPValueFormat.h"

#include <cstdio>

#include "ScanEngine/KRSNMPOid.h"

std::string KRSNMPPrintableOctets(const unsigned char* data, size_t length) {
    // The text starts as all dots at the final length, so only printable octets need writing; a
    // length of 0 returns an empty text without reading data.
    std::string text(length, '.');
    for (size_t i = 0; i < length; ++i) {
        if (data[i] >= 0x20 && data[i] <= 0x7E) {
            text[i] = static_cast<char>(data[i]);
        }
    }
    return text;
}

std::string KRSNMPFormatTimeTicks(uint32_t hundredths) {
    // Example: 8640123 hundredths is one day (8640000) with 123 left over, giving "1 day
    // 0:00:01.23".
    const unsigned long ticks = hundredths;
    const unsigned long centis = ticks % 100;
    const unsigned long seconds = (ticks / 100) % 60;
    const unsigned long minutes = (ticks / 6000) % 60;
    const unsigned long hours = (ticks / 360000) % 24;
    const unsigned long days = ticks / 8640000;
    // The largest 32-bit count is 497 days, so 80 bytes hold any of the three forms.
    char buffer[80];
    if (days == 0) {
        snprintf(buffer, sizeof buffer, "%lu:%02lu:%02lu.%02lu", hours, minutes, seconds, centis);
    } else if (days == 1) {
        snprintf(buffer, sizeof buffer, "1 day %lu:%02lu:%02lu.%02lu", hours, minutes, seconds, centis);
    } else {
        snprintf(buffer, sizeof buffer, "%lu days, %lu:%02lu:%02lu.%02lu", days, hours, minutes, seconds,
                 centis);
    }
    return buffer;
}

bool KRSNMPIsException(const netsnmp_variable_list& variable) {
    return variable.type == SNMP_NOSUCHOBJECT || variable.type == SNMP_NOSUCHINSTANCE ||
           variable.type == SNMP_ENDOFMIBVIEW;
}

namespace {

// Integers arrive in a long; the wire types are 32 bits wide.
uint32_t Unsigned32(const netsnmp_variable_list& variable) {
    // A null value pointer reads as 0; the cast keeps the low 32 bits of the long, so a
    // sign-extended value reads back in its unsigned form.
    return variable.val.integer ? static_cast<uint32_t>(*variable.val.integer) : 0;
}

}  // namespace

std::string KRSNMPFormatValue(const netsnmp_variable_list& variable, bool binary, KRSNMPTicksForm ticks) {
    switch (variable.type) {
        case ASN_OCTET_STR:
        case ASN_OPAQUE: {
            const unsigned char* data = variable.val.string;
            // A null string pointer is treated as empty, whatever val_len says.
            const size_t length = data ? variable.val_len : 0;
            if (binary) {
                return std::string(reinterpret_cast<const char*>(data), length);
            }
            return KRSNMPPrintableOctets(data, length);
        }
        case ASN_TIMETICKS:
            // The count is printed as signed 32 bits here, so 4294967295 comes out as -1.
            if (binary && ticks == KRSNMPTicksForm::CountIfBinary) {
                return std::to_string(static_cast<int32_t>(Unsigned32(variable)));
            }
            return KRSNMPFormatTimeTicks(Unsigned32(variable));
        case ASN_INTEGER:
            // The value is narrowed to a signed 32-bit number, the width of the wire type.
            return std::to_string(variable.val.integer ? static_cast<int32_t>(*variable.val.integer) : 0);
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_UINTEGER:
            return std::to_string(Unsigned32(variable));
        case ASN_COUNTER64: {
            if (!variable.val.counter64) {
                return "0";
            }
            // Each half is masked to 32 bits because the library stores the halves in longs that
            // may be wider: high 1 and low 2 give 4294967298.
            const uint64_t value =
                (static_cast<uint64_t>(variable.val.counter64->high & 0xFFFFFFFFul) << 32) |
                (variable.val.counter64->low & 0xFFFFFFFFul);
            return std::to_string(value);
        }
        case ASN_OBJECT_ID:
            // val_len counts bytes, so the sub-identifier count is val_len divided by sizeof(oid);
            // a null objid gives an empty text.
            return KRSNMPFormatOid(variable.val.objid,
                                   variable.val.objid ? variable.val_len / sizeof(oid) : 0);
        case ASN_IPADDRESS: {
            // Anything but exactly four octets gives an empty text rather than a partial address.
            if (!variable.val.string || variable.val_len != 4) {
                return std::string();
            }
            const unsigned char* a = variable.val.string;
            char buffer[20];
            snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
            return buffer;
        }
        default:
            return std::string();
    }
}

// Counter32 and Counter64 share the name "Counter"; Unsigned32, Opaque and every type not listed
// get an empty name.
const char* KRSNMPWalkTypeName(int syntax) {
    switch (syntax) {
        case ASN_INTEGER:
            return "Integer";
        case ASN_OCTET_STR:
            return "OctetString";
        case ASN_OBJECT_ID:
            return "ObjectID";
        case ASN_IPADDRESS:
            return "IpAddress";
        case ASN_COUNTER:
        case ASN_COUNTER64:
            return "Counter";
        case ASN_GAUGE:
            return "Gauge";
        case ASN_TIMETICKS:
            return "TimeTicks";
        default:
            return "";
    }
}

std::string KRSNMPFormatWalkValue(const netsnmp_variable_list& variable) {
    switch (variable.type) {
        case ASN_OCTET_STR: {
            const unsigned char* data = variable.val.string;
            const size_t length = data ? variable.val_len : 0;
            bool printable = true;
            // The scan stops at the first non-printable octet; an empty string counts as printable
            // and returns empty.
            for (size_t i = 0; i < length && printable; ++i) {
                printable = data[i] >= 0x20 && data[i] <= 0x7E;
            }
            if (printable) {
                return std::string(reinterpret_cast<const char*>(data), length);
            }
            static const char kDigits[] = "0123456789ABCDEF";
            std::string text = "0x";
            // Each octet becomes two upper-case hex digits, high nibble first: octets 0x0A 0xFF
            // give "0x0AFF".
            for (size_t i = 0; i < length; ++i) {
                text += kDigits[data[i] >> 4];
                text += kDigits[data[i] & 0x0F];
            }
            return text;
        }
        case ASN_TIMETICKS:
            // Unlike KRSNMPFormatValue, this gives the plain unsigned count, never the clock text
            // or a signed count.
            return std::to_string(Unsigned32(variable));
        case ASN_NULL:
            return std::string();
        default:
            return KRSNMPFormatValue(variable, false, KRSNMPTicksForm::Text);
    }
}
