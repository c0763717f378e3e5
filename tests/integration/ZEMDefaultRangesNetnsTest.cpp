// Default scan ranges from the local interfaces. The program moves itself into a network and mount
// namespace of its own before any test runs (both end with the process), mounts a sysfs of that namespace
// as `ip netns exec` does, and builds its interfaces there: nothing it reads or changes is the machine's.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ZEM/Engine/config/KRAdapterHelper.h"
#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/tests/LogCapture.h"
#include "common/XmlUtils.h"
#include "platform/SWChildProcess.h"
#include "platform/tests/TempFolder.h"

namespace {

using Korvane::KRAdapterHelper;
using Range = ZEMSiteConfigIPRange;

// Exit status main returns instead of running the tests when the private namespaces cannot be set
// up, so the run counts as skipped rather than failed.
constexpr int kSkipped = 77;
// Absolute path, because EnterPrivateNamespaces checks this exact file for execute permission
// before anything runs.
const char* const kIp = "/usr/sbin/ip";

// Runs ip with a fixed PATH and a 10-second limit. It is true only when the child started, did not
// time out and exited with 0.
bool Ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {kIp};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const SWChildProcess::Result result =
        SWChildProcess::Run(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, std::chrono::seconds(10));
    return result.started && !result.timedOut && result.exitCode == 0;
}

// Empty when the interface does not exist, since getline on a file that failed to open leaves the
// string empty.
std::string OperState(const std::string& name) {
    std::ifstream file("/sys/class/net/" + name + "/operstate");
    std::string state;
    std::getline(file, state);
    return state;
}

// Creates a veth whose peer is named with "-p" and puts the address on the named end. The && chain
// stops at the first failing step. The peer is always brought up because a veth end has carrier
// only while its peer is up. With up false the named end stays down, which is how zrdown is built.
bool VethPair(const std::string& name, const std::string& address, bool up) {
    return Ip({"link", "add", name, "type", "veth", "peer", "name", name + "-p"}) &&
           Ip({"addr", "add", address, "dev", name}) && Ip({"link", "set", name + "-p", "up"}) &&
           (!up || Ip({"link", "set", name, "up"}));
}

// A malformed address records a non-fatal failure and leaves that field 0, so the test goes on and
// shows the mismatch.
Range R(const char* from, const char* to, const char* mask) {
    uint32_t first = 0, last = 0, subnet = 0;
    EXPECT_TRUE(Range::mblnParseAddress(from, first) && Range::mblnParseAddress(to, last) &&
                Range::mblnParseAddress(mask, subnet));
    return Range(first, last, subnet);
}

// Text form of the ranges, used only in failure messages.
std::string Describe(const std::vector<Range>& ranges) {
    std::string text;
    for (const Range& r : ranges) {
        text += Range::FormatAddress(r.From) + "-" + Range::FormatAddress(r.To) + "/" +
                Range::FormatAddress(r.Subnet) + " ";
    }
    return text;
}

// One /24 and one /16 that are up, one interface that is down, one /32 and one /0: only the first two are
// networks to scan. An ifb device, whose driver reports no carrier ("unknown"), is a third where the kernel
// offers it.
class DefaultRangesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(Ip({"link", "set", "lo", "up"}));
        ASSERT_TRUE(VethPair("zr24", "192.168.1.10/24", true));
        ASSERT_TRUE(VethPair("zr16", "10.0.5.7/16", true));
        ASSERT_TRUE(VethPair("zrdown", "172.20.0.1/24", false));
        ASSERT_TRUE(VethPair("zr32", "10.9.9.9/32", true));
        ASSERT_TRUE(VethPair("zr0", "10.3.3.3/0", true));
        // Not asserted, because a kernel without ifb support should still run the other cases.
        // Expected and the adapter name check read sIfb.
        sIfb = Ip({"link", "add", "zrifb", "type", "ifb"}) &&
               Ip({"addr", "add", "10.50.0.1/24", "dev", "zrifb"}) && Ip({"link", "set", "zrifb", "up"});
        // One deadline is shared by all four interfaces, so the whole wait lasts at most about 5
        // seconds rather than 5 seconds each.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (const char* name : {"zr24", "zr16", "zr32", "zr0"}) {
            while (OperState(name) != "up" && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ASSERT_EQ(OperState(name), "up") << name;
        }
        // zrdown has no carrier because its named end was never set up, so no wait is needed.
        ASSERT_EQ(OperState("zrdown"), "down");
    }

    static std::vector<Range> Expected() {
        std::vector<Range> ranges = {R("192.168.1.1", "192.168.1.254", "255.255.255.0"),
                                     R("10.0.0.1", "10.0.255.254", "255.255.0.0")};
        if (sIfb) {
            ranges.push_back(R("10.50.0.1", "10.50.0.254", "255.255.255.0"));
        }
        return ranges;
    }

    ZEMSiteConfig Config() {
        ZEMSiteConfig config(mFolder / "settings");
        // The seed matches no interface, so if a source left the list unchanged the comparison
        // would fail.
        config.ScanRanges = {R("10.200.0.1", "10.200.0.9", "255.255.255.0")};  // replaced by every source
        return config;
    }

    static inline bool sIfb = false;
    LogCapture mLog;
    TempFolder mFolder;
};

TEST_F(DefaultRangesTest, AdapterListGivesOneRangePerScannableNetwork) {
    KRAdapterHelper::LoadIPHelper();
    ASSERT_TRUE(KRAdapterHelper::mblnIsAvailable());

    std::vector<Korvane::KRAdapterRecord> adapters;
    ASSERT_TRUE(KRAdapterHelper::mblnGetAdapters(adapters));
    std::string names;
    // Loopback was brought up but is absent from the expected names, so the adapter list must
    // leave it out.
    for (const auto& adapter : adapters) {
        names += adapter.Description + " ";
    }
    // The /32 and /0 adapters are up and listed; they only give no range.
    EXPECT_EQ(names, sIfb ? "zr24 zr16 zr32 zr0 zrifb " : "zr24 zr16 zr32 zr0 ");
    ASSERT_FALSE(adapters.empty());
    EXPECT_EQ(adapters[0].InterfaceType, 6);
    EXPECT_NE(adapters[0].MACAddress, (std::array<uint8_t, 6>{}));

    ZEMSiteConfig config = Config();
    ASSERT_TRUE(config.mblnScanRangeFromAdapters());
    EXPECT_EQ(config.ScanRanges, Expected()) << Describe(config.ScanRanges);
}

TEST_F(DefaultRangesTest, AddressTableGivesTheSameRanges) {
    ZEMSiteConfig config = Config();
    ASSERT_TRUE(config.mblnScanRangeFromSNMP());
    EXPECT_EQ(config.ScanRanges, Expected()) << Describe(config.ScanRanges);
}

TEST_F(DefaultRangesTest, DocumentWithoutUsableRangesGetsTheLocalNetworks) {
    KRAdapterHelper::LoadIPHelper();
    // The first document has no ScanRanges at all. The second has only a range whose From is above
    // its To and a range with a three-part address, so neither range is usable.
    const char* documents[] = {
        "<C><Site><SiteName>no ranges</SiteName></Site></C>",
        "<C><Site/><ScanRanges><ScanRange From='10.0.0.9' To='10.0.0.1'/><ScanRange From='1.2.3' "
        "To='1.2.3.4'/></ScanRanges></C>",
    };
    for (const char* xml : documents) {
        pugi::xml_document document;
        std::string error;
        ASSERT_TRUE(XmlUtils::LoadDocumentFromText(document, xml, error)) << error;
        ZEMSiteConfig config = Config();
        ASSERT_TRUE(config.LoadFromXML(document, false)) << xml;
        EXPECT_EQ(config.ScanRanges, Expected()) << xml << "\n" << Describe(config.ScanRanges);
    }
    const std::string events = mLog.Events();
    // Each count is 2, one for each document, which shows each load fell back separately.
    EXPECT_EQ(LogCapture::Count(events, "Loading default scan range from adapter list."), 2u) << events;
    EXPECT_EQ(LogCapture::Count(events,
                                "ZEMSiteConfig::LoadFromXML - The server did not provide a scan range, "
                                "attempting to auto-generate a scan range"),
              2u);
}

// Runs last: once freed, the adapter list stays unavailable for the rest of the process.
TEST_F(DefaultRangesTest, WithoutAdapterListTheAddressTableIsUsed) {
    // Load, free, then load again. The second load must not bring the list back.
    KRAdapterHelper::LoadIPHelper();
    KRAdapterHelper::FreeIPHelper();
    KRAdapterHelper::LoadIPHelper();
    EXPECT_FALSE(KRAdapterHelper::mblnIsAvailable());
    // Sized 1 so the check below shows that a failed call leaves the caller's vector untouched.
    std::vector<Korvane::KRAdapterRecord> adapters(1);
    EXPECT_FALSE(KRAdapterHelper::mblnGetAdapters(adapters));
    EXPECT_EQ(adapters.size(), 1u);

    ZEMSiteConfig config = Config();
    // With the adapter list gone, the default comes from the address table, which the log line
    // below confirms.
    ASSERT_TRUE(config.mblnGenerateDefaultScanRange());
    EXPECT_EQ(config.ScanRanges, Expected()) << Describe(config.ScanRanges);
    EXPECT_NE(mLog.Events().find("Loading default scan range from snmp list (deprecated on newer OSes)."),
              std::string::npos);
}

// Move into namespaces of our own, the way `ip netns exec` sets one up, or report the test as skipped.
int EnterPrivateNamespaces() {
    if (geteuid() != 0 || access(kIp, X_OK) != 0) {
        std::fprintf(stderr, "skipped: needs root and iproute2\n");
        return kSkipped;
    }
    // Marking "/" recursively private keeps the sysfs mount below from spreading into the
    // machine's mount namespace.
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("skipped: cannot make private namespaces");
        return kSkipped;
    }
    // The result is ignored: the old /sys shows the machine's interfaces and is detached if it is
    // there, so the new sysfs can take its place.
    umount2("/sys", MNT_DETACH);
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::perror("skipped: cannot mount a sysfs of the new namespace");
        return kSkipped;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // This runs before RUN_ALL_TESTS, so SetUpTestSuite already builds its interfaces inside the
    // private network namespace.
    if (const int skipped = EnterPrivateNamespaces()) {
        return skipped;
    }
    return RUN_ALL_TESTS();
}
