#include "ZEM/Engine/CLuaScanThreadEngine.h"

#include "platform/SWFolders.h"

CLuaScanThreadEngine::CLuaScanThreadEngine(const std::string& programFolder,
                                           ScanEngineProgressCallback progress, ScanEngineLogCallback log,
                                           void* userData, int port)
    : mEngine(programFolder + "devices.dat", programFolder, progress, log, userData, port) {}

ScanThreadEngineFactory CLuaScanThreadEngine::Factory() {
    return [](ScanEngineProgressCallback progress, ScanEngineLogCallback log, void* userData, int port) {
        return std::make_unique<CLuaScanThreadEngine>(SWFolders::ProgramFolder(), progress, log, userData,
                                                      port);
    };
}
