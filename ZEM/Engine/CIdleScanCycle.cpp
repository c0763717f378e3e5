/*
 * Logs each scan request as quick or full, and reports success without scanning anything.
 */
#include "ZEM/Engine/CIdleScanCycle.h"

#include "common/SWProgramLog.h"

bool CIdleScanCycle::DoScan(int scanType, const CCancelToken& /*cancel*/) {
    LogEvent("Idle scan cycle: a %s scan asked for, nothing scanned.", 1,
             scanType == ScanQuick ? "quick" : "full");
    return true;
}
