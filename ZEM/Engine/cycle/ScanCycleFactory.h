#pragma once

#include <memory>

#include "ZEM/Engine/cycle/IScanCycle.h"

class CSiteAgent;

// The scan cycle zemengine runs: the site's configuration downloaded from the management server (falling
// back to ZEMConfig.xml), each scan delivered through the upload spool. Nothing in the environment turns it
// off: the tests that run the service without scanning build their own program around another cycle.
std::unique_ptr<IScanCycle> MakeScanCycle(CSiteAgent& agent);
