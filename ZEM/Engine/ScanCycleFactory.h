#pragma once

#include <memory>

#include "ZEM/Engine/IScanCycle.h"

class CSiteAgent;

// The scan cycle zemengine runs. ZEM_SCAN_CYCLE=idle in the environment chooses the idle cycle, which
// scans nothing: test installations set it.
std::unique_ptr<IScanCycle> MakeScanCycle(CSiteAgent& agent);
