/*
 * Builds the product's scan engine for one scan thread from the program folder's "devices.dat" and
 * scripts, with an optional per-address time limit read from the registry. Also makes a factory
 * whose engines all share one script snapshot taken when the factory is made.
 */
#include "ZEM/Engine/cycle/CLuaScanThreadEngine.h"

#include <optional>

#include "common/SWCipherKeys.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"

namespace {

// Seconds one address may take, at most a day; a missing or zero value keeps the engine's default.
constexpr const char* kAddressScanTimeLimit = "AddressScanTimeLimit";
constexpr uint32_t kMaxAddressScanTimeLimit = 86400;

}  // namespace

CLuaScanThreadEngine::CLuaScanThreadEngine(const std::string& programFolder,
                                           ScanEngineProgressCallback progress, ScanEngineLogCallback log,
                                           void* userData, int port, KRScriptSnapshotPtr scripts)
    : mEngine(programFolder + "devices.dat", programFolder, progress, log, userData, port) {
    mEngine.mSetScriptSnapshot(std::move(scripts));
    if (const std::optional<uint32_t> seconds =
            SWRegistryHelpers().mReadBoundedDWORD(kAddressScanTimeLimit, 1, kMaxAddressScanTimeLimit)) {
        mEngine.mSetAddressTimeLimit(std::chrono::seconds(*seconds));
    }
}

ScanThreadEngineFactory CLuaScanThreadEngine::Factory() {
    const std::string folder = SWFolders::ProgramFolder();
    // The snapshot is made once per Factory call, so every engine the returned factory builds
    // reads the same scripts; a script change on disk reaches only engines of a later Factory
    // call.
    auto scripts =
        std::make_shared<const CKRScriptSnapshot>(folder + "devices.dat", folder, SWCipherKeys::Script());
    // folder and the shared_ptr are captured by value, so the snapshot lives at least as long as
    // the factory.
    return [folder, scripts](ScanEngineProgressCallback progress, ScanEngineLogCallback log, void* userData,
                             int port) {
        return std::make_unique<CLuaScanThreadEngine>(folder, progress, log, userData, port, scripts);
    };
}
