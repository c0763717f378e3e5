// A printer whose agent answers one table with endless 8 KB rows, scanned by the engine with the core
// scripts: the walk stops at its byte budget, the printer is kept without that table, and the process stays
// small. Runs on the loopback of the namespace its simulated site made (an empty one).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DeviceScripts/tests/integration/SimulatedPrinters.h"
#include "ScanEngine/CKRLuaScanEngine.h"
#include "ScanEngine/KRSNMP.h"
#include "ScanEngine/tests/integration/FakeAgent.h"
#include "ScanEngine/tests/integration/ScanEngineSiteFixture.h"

namespace {

using namespace fakeagent;

const Oid kSysObjectIdObject = {1, 3, 6, 1, 2, 1, 1, 2};
const Oid kPrinterMIB = {1, 3, 6, 1, 2, 1, 43};
const Oid kPanel = {1, 3, 6, 1, 2, 1, 43, 16};
const Oid kMacOfInterface1 = {1, 3, 6, 1, 2, 1, 2, 2, 1, 6, 1};
constexpr size_t kRowBytes = 8192;

bool StartsWith(const Oid& oid, const Oid& prefix) {
    return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An HP printer of few objects whose panel table never ends; everything else is missing.
Reply EndlessPanel(unsigned char type, const std::vector<Oid>& requested, unsigned& next) {
    Reply reply;
    const Bytes endOfMib = Tlv(0x82, "");
    for (const Oid& oid : requested) {
        if (type == kGet) {
            reply.variables.emplace_back(
                oid, oid == kMacOfInterface1 ? Tlv(0x04, "\x88\x51\xFB\xE8\x48\xC7") : Tlv(0x80, ""));
        } else if (type == kGetNext && oid == kSysObjectIdObject) {
            Oid name = kSysObjectIdObject;
            name.push_back(0);
            reply.variables.emplace_back(name, EncodeOid({1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 1}));
        } else if (type == kGetBulk && StartsWith(oid, kPanel)) {
            for (int i = 0; i < 4; ++i) {
                reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 43, 16, 5, 1, 2, 1, ++next},
                                             Tlv(0x04, Bytes(kRowBytes, 'x')));
            }
        } else if (type == kGetBulk && oid == kPrinterMIB) {
            reply.variables.emplace_back(Oid{1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 1, 1}, Integer(1));
        } else {
            reply.variables.emplace_back(oid, endOfMib);
        }
    }
    return reply;
}

class EndlessWalk : public ScanEngineSiteFixture {};

}  // namespace

TEST_F(EndlessWalk, PrinterIsKeptAndMemoryStaysBounded) {
    unsigned next = 0;  // only the agent's thread touches it
    FakeAgent agent([&](unsigned char type, const std::vector<Oid>& requested) {
        return EndlessPanel(type, requested, next);
    });
    CKRLuaScanEngine engine(ZEM_DEVICES_DAT, "", nullptr, &Collect, &log, agent.Port());
    CKRLuaScanConfig config = SimulatedPrinterConfig("public");
    config.SNMPVersions = 2;
    const long before = PeakRssKiB();
    CKRLuaScannedDevices devices;
    ASSERT_EQ(0, engine.mintScanDevice("127.0.0.1", devices, config)) << engine.GetErrorText();
    const long after = PeakRssKiB();
    ASSERT_EQ(1, devices.mintGetCount());
    EXPECT_EQ("88-51-FB-E8-48-C7", devices.Devices[0].MACAddress);
    EXPECT_EQ("", devices.Devices[0].LCD);
    const size_t rowsServed = static_cast<size_t>(next);
    EXPECT_GE(rowsServed * kRowBytes, KRSNMP::kMaxWalkBytes);
    std::printf(
        "endless walk: %zu rows of %zu bytes served; peak RSS %ld KiB before the scan, %ld KiB after\n",
        rowsServed, kRowBytes, before, after);
    // Without a byte budget the rows reached about 1.6 GB; with it, the walk holds at most its budget. The
    // address sanitizer keeps freed memory in quarantine and the thread sanitizer shadows what is touched, so
    // there the figure is only reported.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_LT(after, before + 16 * 1024 + static_cast<long>(3 * KRSNMP::kMaxWalkBytes / 1024));
#endif
}
