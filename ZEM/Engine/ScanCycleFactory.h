#pragma once

#include <memory>

#include "ZEM/Engine/IScanCycle.h"

class CSiteAgent;

// The scan cycle zemengine runs: the site's configuration downloaded from the management server (falling
// back to ZEMConfig.xml), each scan delivered through the upload spool. ZEM_SCAN_CYCLE=idle in the
// environment chooses the idle cycle, which scans nothing: test installations set it.
std::unique_ptr<IScanCycle> MakeScanCycle(CSiteAgent& agent);
