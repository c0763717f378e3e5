#pragma once

#include <cstddef>

#include "ScanEngine/KRSNMPKeys.h"

// The authoritative engine ID in the security parameters of an SNMPv3 (USM) message, read from the bytes of
// a datagram before the library takes it: the library drops a Report from an engine it has no user for, so
// an agent that changed its engine ID would otherwise look like one that does not answer. False for
// anything else, a truncated header included.
bool KRSNMPMessageEngineId(const unsigned char* data, size_t length, KRSNMPKey& engineId);
