/*
 * Declares one function that returns a new IKRSNMP object, owned by the caller.
 */
#pragma once

#include <memory>

#include "SNMP Scan Engine/IKRSNMP.h"

std::unique_ptr<IKRSNMP> MakeKRSNMP();
