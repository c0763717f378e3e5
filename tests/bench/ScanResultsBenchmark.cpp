// Keeping n devices in the scan results, as a scan or a desktop database hands them over: the duplicate
// check is a look-up, so the time per device stays flat as n grows. Run the program; it reports figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZEM/Engine/results/CScanResults.h"

namespace {

std::vector<CScanDevice> Devices(int64_t count) {
    std::vector<CScanDevice> devices(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "00-11-22-%02X-%02X-%02X", static_cast<unsigned>((i >> 16) & 255),
                      static_cast<unsigned>((i >> 8) & 255), static_cast<unsigned>(i & 255));
        devices[static_cast<size_t>(i)].PrinterKey = "KEY-" + std::to_string(i);
        devices[static_cast<size_t>(i)].MACAddress = mac;
    }
    return devices;
}

void AddDevices(benchmark::State& state) {
    const std::vector<CScanDevice> devices = Devices(state.range(0));
    for (auto _ : state) {
        CScanResults results;
        for (const CScanDevice& device : devices) {
            CScanDevice offered = device;
            results.AddDeviceToResult(offered);
        }
        benchmark::DoNotOptimize(results.Devices.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(AddDevices)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
