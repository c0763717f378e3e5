// zemupdate: the updater service.
#include "ZEM/Updater/CUpdaterWatcher.h"
#include "common/CommandLine.h"
#include "common/ZEMServerSettings.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that only the main loop ever sees SIGTERM and SIGINT.
    SWService::BlockQuitSignals();
    ZEMServerSettings::SetProgram(ZEMProgram::Updater);
    CUpdaterWatcher watcher;
    int result = watcher.Main(CommandLine::Arguments(argc, argv));
    return watcher.StartFailed() ? 1 : result;
}
