// Scans each simulated printer repeatedly with the core scripts from devices.dat and reports, per device
// scan, the CPU time of this process and the SNMP requests sent. Run inside simsite.py:
// devicescripts_benchmark [repetitions] [snapshot]
// Without "snapshot" every scan deciphers and compiles the scripts; with it the scans share one snapshot of
// them, as zemengine's scans of one run do, so the figure is what the scripts' own work costs.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "DeviceScripts/tests/integration/SimulatedPrinters.h"
#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/CKRScriptSnapshot.h"
#include "common/SWCipherKeys.h"

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// UDP datagrams sent in this network namespace. The agents live in the same namespace and answer every
// request once, so half of the count is the requests the engine sent.
unsigned long long UdpOutDatagrams() {
    std::ifstream file("/proc/net/snmp");
    std::string header;
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("Udp:", 0) != 0) {
            continue;
        }
        if (header.empty()) {
            header = line;
            continue;
        }
        std::istringstream names(header);
        std::istringstream values(line);
        std::string name;
        std::string value;
        while (names >> name && values >> value) {
            if (name == "OutDatagrams") {
                return std::stoull(value);
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 20;
    const bool snapshot = argc > 2 && std::strcmp(argv[2], "snapshot") == 0;
    const auto printers = SimulatedPrinters();
    if (printers.empty() || repetitions < 1) {
        std::fprintf(stderr, "run inside simsite.py; repetitions must be at least 1\n");
        return 2;
    }
    CKRLuaScanEngine::InitializeLibrary();
    int status = 0;
    {
        CKRLuaScanEngine engine(ZEM_DEVICES_DAT, "", nullptr, nullptr, nullptr, 161);
        if (snapshot) {
            engine.mSetScriptSnapshot(
                std::make_shared<const CKRScriptSnapshot>(ZEM_DEVICES_DAT, "", SWCipherKeys::Script()));
        }
        std::printf("%-18s %-6s %6s %14s %14s %14s\n", "printer", "SNMP", "scans", "CPU ms/scan",
                    "wall ms/scan", "requests/scan");
        for (const auto& [name, address] : printers) {
            // SNMPv1 walks with get-next, SNMPv2c with get-bulk.
            for (const bool v2c : {false, true}) {
                CKRLuaScanConfig config = SimulatedPrinterConfig(name);
                config.AlwaysTrySNMPv2c = v2c;
                CKRLuaScannedDevices warmup;
                if (engine.mintScanDevice(address, warmup, config) != SCANENGINE_SCANNED) {
                    std::fprintf(stderr, "%s: %s\n", name.c_str(), engine.GetErrorText().c_str());
                    status = 1;
                    continue;
                }
                const unsigned long long datagramsBefore = UdpOutDatagrams();
                const double cpuBefore = CpuSeconds();
                const auto wallBefore = std::chrono::steady_clock::now();
                for (int i = 0; i < repetitions; ++i) {
                    CKRLuaScannedDevices devices;
                    if (engine.mintScanDevice(address, devices, config) != SCANENGINE_SCANNED ||
                        devices.mintGetCount() != 1) {
                        std::fprintf(stderr, "%s: scan %d failed: %s\n", name.c_str(), i,
                                     engine.GetErrorText().c_str());
                        status = 1;
                    }
                }
                const double cpu = CpuSeconds() - cpuBefore;
                const double wall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
                const double requests = static_cast<double>(UdpOutDatagrams() - datagramsBefore) / 2;
                std::printf("%-18s %-6s %6d %14.2f %14.2f %14.1f\n", name.c_str(), v2c ? "v2c" : "v1",
                            repetitions, cpu * 1000 / repetitions, wall * 1000 / repetitions,
                            requests / repetitions);
            }
        }
    }
    CKRLuaScanEngine::UninitializeLibrary();
    return status;
}
