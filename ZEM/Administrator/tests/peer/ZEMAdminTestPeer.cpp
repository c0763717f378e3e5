// zemengine's side of Scan Now, in a process of its own, for the administrator's tests:
//   hold-lock <folder>                 takes the processing lock and holds it until standard input closes
//   wait-scan-now <folder> <timeoutMs> waits on the Scan Now event as the engine's worker does
// Each prints "ready" once it holds the lock or has the event open. Exit codes: 0 done or signalled,
// 1 timed out, 2 failed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/CProcessingLock.h"
#include "common/ZEMProductNames.h"
#include "platform/SWNamedEvent.h"

namespace {

void Ready() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

int HoldLock(const std::string& folder) {
    CProcessingLock lock(folder);
    if (!lock.Lock(5000)) {
        return 2;
    }
    Ready();
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

int WaitScanNow(const std::string& folder, uint32_t timeoutMs) {
    SWNamedEvent scanNow(ZEMProductNames::kScanNowEvent, folder);
    if (!scanNow.Open()) {
        return 2;
    }
    Ready();
    switch (scanNow.Wait(timeoutMs)) {
        case SWNamedEvent::WaitResult::Signalled:
            return 0;
        case SWNamedEvent::WaitResult::TimedOut:
            return 1;
        default:
            return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "hold-lock") {
        return HoldLock(argv[2]);
    }
    if (mode == "wait-scan-now" && argc > 3) {
        return WaitScanNow(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    }
    std::fputs("usage: zemadmin_test_peer hold-lock <folder> | wait-scan-now <folder> <timeoutMs>\n", stderr);
    return 2;
}
