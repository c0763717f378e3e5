#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ScanEngine/CKRLuaScanConfig.h"
#include "tests/peers/SimulatedSite.h"

// Identification and printer check without the ping; short time-outs for a local agent.
inline CKRLuaScanConfig SimulatedPrinterConfig(const std::string& community) {
    CKRLuaScanConfig config;
    config.ScanSteps = 6;
    config.Community = community;
    config.Timeouts.SNMPDiscoveryTimeout = 500;
    config.Timeouts.SNMPRequestTimeout = 2000;
    config.Timeouts.SNMPRetries = 1;
    return config;
}
