/*
 * Builds the scan engines for scan threads, each reading devices.dat from the program folder with
 * the given callbacks and port.
 */
#include "ZEM/Engine/CLuaScanThreadEngine.h"

#include "common/SWCipherKeys.h"
#include "platform/SWFolders.h"

CLuaScanThreadEngine::CLuaScanThreadEngine(const std::string& programFolder,
                                           ScanEngineProgressCallback progress, ScanEngineLogCallback log,
                                           void* userData, int port, KRScriptSnapshotPtr scripts)
    : mEngine(programFolder + "devices.dat", programFolder, progress, log, userData, port) {
    mEngine.mSetScriptSnapshot(std::move(scripts));
}

// The script snapshot is made once, when the factory is made, and is shared by every engine the
// returned function creates.
ScanThreadEngineFactory CLuaScanThreadEngine::Factory() {
    const std::string folder = SWFolders::ProgramFolder();
    auto scripts =
        std::make_shared<const CKRScriptSnapshot>(folder + "devices.dat", folder, SWCipherKeys::Script());
    return [folder, scripts](ScanEngineProgressCallback progress, ScanEngineLogCallback log, void* userData,
                             int port) {
        return std::make_unique<CLuaScanThreadEngine>(folder, progress, log, userData, port, scripts);
    };
}
