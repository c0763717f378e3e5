#pragma once

#include <cstdint>
#include <string>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

// Value texts handed to the engine and the device scripts. Our own formatting, so the library's output
// settings and MIB knowledge never change what a script sees.

// Every octet outside printable ASCII (0x20..0x7E) becomes '.', the length is kept.
std::string KRSNMPPrintableOctets(const unsigned char* data, size_t length);
// "H:MM:SS.hh", "1 day H:MM:SS.hh" or "N days, H:MM:SS.hh".
std::string KRSNMPFormatTimeTicks(uint32_t hundredths);

enum class KRSNMPTicksForm {
    Text,          // always the clock text
    CountIfBinary  // the count of hundredths ("%d") when binary is asked for
};

// The text of one variable's value. Octet strings are raw with binary set, else printable.
std::string KRSNMPFormatValue(const netsnmp_variable_list& variable, bool binary, KRSNMPTicksForm ticks);
// The walk file's forms: the type name of a syntax ("Integer", "OctetString", ...; empty for the others)
// and the value text: octet strings as text when every octet is printable, else "0x" and upper-case hex;
// TimeTicks as the unsigned count of hundredths; Null empty; the rest as KRSNMPFormatValue writes them.
const char* KRSNMPWalkTypeName(int syntax);
std::string KRSNMPFormatWalkValue(const netsnmp_variable_list& variable);
// True for noSuchObject, noSuchInstance and endOfMibView.
bool KRSNMPIsException(const netsnmp_variable_list& variable);
