#pragma once

#include <cstdint>

// Result of a one-address scan and of each of its steps.
enum ScanEngineResult : int {
    SCANENGINE_SCANNED = 0,
    SCANENGINE_NO_PING_REPLY = 1,
    SCANENGINE_NO_SNMP = 2,
    SCANENGINE_NOT_A_PRINTER = 3,
    SCANENGINE_TIMEOUT = 4,
    SCANENGINE_NO_MAC = 5,
    SCANENGINE_UNEXPECTED = 6,
    SCANENGINE_SNMPV3_AUTHORIZATION = 7,
};

// Log levels: 1 engine progress, 2 per-address detail, 3 every SNMP session message.
using ScanEngineLogCallback = void (*)(const char* address, const char* message, int level, void* userData);
// Returns true when the caller wants the scan cancelled.
using ScanEngineProgressCallback = bool (*)(const char* address, int32_t progress, void* userData);
