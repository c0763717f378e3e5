#include "ZEM/Engine/cycle/CLuaScanThreadEngine.h"

#include <algorithm>

#include "common/SWCipherKeys.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"

namespace {

// Seconds one address may take; a missing or zero value keeps the engine's default.
constexpr const char* kAddressScanTimeLimit = "AddressScanTimeLimit";

}  // namespace

CLuaScanThreadEngine::CLuaScanThreadEngine(const std::string& programFolder,
                                           ScanEngineProgressCallback progress, ScanEngineLogCallback log,
                                           void* userData, int port, KRScriptSnapshotPtr scripts)
    : mEngine(programFolder + "devices.dat", programFolder, progress, log, userData, port) {
    mEngine.mSetScriptSnapshot(std::move(scripts));
    uint32_t seconds = 0;
    if (SWRegistryHelpers().mblnReadRegistryDWORD(kAddressScanTimeLimit, seconds) && seconds > 0) {
        mEngine.mSetAddressTimeLimit(std::chrono::seconds(std::min<uint32_t>(seconds, 86400)));
    }
}

ScanThreadEngineFactory CLuaScanThreadEngine::Factory() {
    const std::string folder = SWFolders::ProgramFolder();
    auto scripts =
        std::make_shared<const CKRScriptSnapshot>(folder + "devices.dat", folder, SWCipherKeys::Script());
    return [folder, scripts](ScanEngineProgressCallback progress, ScanEngineLogCallback log, void* userData,
                             int port) {
        return std::make_unique<CLuaScanThreadEngine>(folder, progress, log, userData, port, scripts);
    };
}
