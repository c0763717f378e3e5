// zemengine: the collection service.
#include "ZEM/Engine/cycle/CSiteAgent.h"
#include "ZEM/Engine/cycle/ScanCycleFactory.h"
#include "common/CommandLine.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that only the main loop ever sees SIGTERM and SIGINT.
    SWService::BlockQuitSignals();
    CSiteAgent agent(MakeScanCycle);
    return agent.Main(CommandLine::Arguments(argc, argv));
}
