#include "ZEM/Engine/ScanCycleFactory.h"

#include <cstdlib>
#include <cstring>

#include "ZEM/Engine/CIdleScanCycle.h"

std::unique_ptr<IScanCycle> MakeScanCycle(CSiteAgent& /*agent*/) {
    const char* choice = std::getenv("ZEM_SCAN_CYCLE");
    if (choice && std::strcmp(choice, "idle") == 0) {
        return std::make_unique<CIdleScanCycle>();
    }
    // The site's scan cycle takes this place; until it is built in, nothing scans.
    return std::make_unique<CIdleScanCycle>();
}
