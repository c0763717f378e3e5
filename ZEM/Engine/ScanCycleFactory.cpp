#include "ZEM/Engine/ScanCycleFactory.h"

#include <cstdlib>
#include <cstring>

#include "ZEM/Engine/CClientSite.h"
#include "ZEM/Engine/CIdleScanCycle.h"
#include "ZEM/Engine/CSiteAgent.h"

std::unique_ptr<IScanCycle> MakeScanCycle(CSiteAgent& agent) {
    const char* choice = std::getenv("ZEM_SCAN_CYCLE");
    if (choice && std::strcmp(choice, "idle") == 0) {
        return std::make_unique<CIdleScanCycle>();
    }
    CClientSite::Settings settings;
    settings.configFolder = agent.GetConfigFolder();
    // Read when a cycle needs them: the command line is parsed, and the settings reloaded, after this.
    settings.localSettings = [&agent] { return agent.LocalSettings(); };
    settings.commandLineMode = [&agent] { return agent.CommandLineMode(); };
    return std::make_unique<CClientSite>(std::move(settings));
}
