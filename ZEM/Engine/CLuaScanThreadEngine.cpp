#include "ZEM/Engine/CLuaScanThreadEngine.h"

#include <algorithm>

#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"

namespace {

// Seconds one address may take; a missing or zero value keeps the engine's default.
constexpr const char* kAddressScanTimeLimit = "AddressScanTimeLimit";

}  // namespace

CLuaScanThreadEngine::CLuaScanThreadEngine(const std::string& programFolder,
                                           ScanEngineProgressCallback progress, ScanEngineLogCallback log,
                                           void* userData, int port)
    : mEngine(programFolder + "devices.dat", programFolder, progress, log, userData, port) {
    uint32_t seconds = 0;
    if (SWRegistryHelpers().mblnReadRegistryDWORD(kAddressScanTimeLimit, seconds) && seconds > 0) {
        mEngine.mSetAddressTimeLimit(std::chrono::seconds(std::min<uint32_t>(seconds, 86400)));
    }
}

ScanThreadEngineFactory CLuaScanThreadEngine::Factory() {
    return [](ScanEngineProgressCallback progress, ScanEngineLogCallback log, void* userData, int port) {
        return std::make_unique<CLuaScanThreadEngine>(SWFolders::ProgramFolder(), progress, log, userData,
                                                      port);
    };
}
