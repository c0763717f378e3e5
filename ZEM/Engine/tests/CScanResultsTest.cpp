/*
 * Checks CScanResults: how AddDeviceToResult keeps a scanned device or rejects it as a duplicate,
 * how it stamps kept devices with the scan's site, versions and dates, and how Init starts a new
 * scan. The duplicate rules are tried as tables of offers. Each offer gets its own address so that
 * its log lines can be found. Init reads the settings file and the device database from the
 * program folder, so tests that call it first point those locations at a temporary folder through
 * a SWFolders override.
 */
#include "ZEM/Engine/results/CScanResults.h"

#include <gtest/gtest.h>

#include <vector>

#include "ScanEngine/tests/ScriptDatabaseFixture.h"
#include "ZEM/Engine/results/COleDate.h"
#include "ZEM/Engine/tests/LogCapture.h"
#include "common/SWRegistryHelpers.h"
#include "common/Version.h"
#include "platform/SWFolders.h"
#include "platform/tests/TempFolder.h"

namespace {

// One device offered to the results, and whether AddDeviceToResult should keep it; an empty key or
// MAC means none.
struct Offer {
    const char* key;
    const char* mac;
    const char* port;
    bool kept;
};

// A named run of offers, made in order to one fresh results object.
struct DuplicateCase {
    const char* name;
    std::vector<Offer> offers;
};

CScanDevice Device(const Offer& offer, int index) {
    CScanDevice device;
    device.SetIPAddress("10.0.0." + std::to_string(index + 1));
    device.PrinterKey = offer.key;
    device.MACAddress = offer.mac;
    device.Port = offer.port;
    return device;
}

TEST(CScanResults, DuplicatesByPrinterKeyOrMacAddressIgnoringCase) {
    // Together the cases give the rule. A key equal to a kept key ignoring case is a duplicate. A
    // MAC equal ignoring case is also a duplicate, unless both ports are set and differ ignoring
    // case. Empty MACs never match. An offer with no key is kept even beside a kept MAC, yet its
    // own MAC then blocks later offers.
    const DuplicateCase cases[] = {
        {"keys differ only in case",
         {{"00:11:22:AA:BB:CC:9100", "", "", true}, {"00:11:22:aa:bb:cc:9100", "", "", false}}},
        {"same MAC, first kept wins",
         {{"K1", "00-11-22-33-44-55", "", true}, {"K2", "00-11-22-33-44-55", "", false}}},
        {"MAC compared without case",
         {{"K1", "aa-bb-cc-dd-ee-ff", "", true}, {"K2", "AA-BB-CC-DD-EE-FF", "", false}}},
        {"empty MACs never match", {{"K1", "", "", true}, {"K2", "", "", true}}},
        {"no key is kept beside a kept MAC", {{"K1", "M", "", true}, {"", "M", "", true}}},
        {"a keyless device's MAC still counts", {{"", "M", "", true}, {"K2", "M", "", false}}},
        {"different ports on one MAC are apart",
         {{"M:1", "M", "1", true}, {"M:2", "M", "2", true}, {"M:3", "M", "3", true}}},
        {"same port in another case", {{"M:lpt1", "M", "lpt1", true}, {"M:LPT1", "M", "LPT1", false}}},
        {"a port beside no port is the same device", {{"M:1", "M", "1", true}, {"MSN1", "M", "", false}}},
    };
    for (const DuplicateCase& test : cases) {
        SCOPED_TRACE(test.name);
        // A fresh capture per case, so the searches below see only that case's log lines.
        LogCapture log;
        CScanResults results;
        std::vector<std::string> keptKeys;
        for (size_t i = 0; i < test.offers.size(); ++i) {
            CScanDevice device = Device(test.offers[i], static_cast<int>(i));
            EXPECT_EQ(results.AddDeviceToResult(device), test.offers[i].kept) << "offer " << i;
            if (test.offers[i].kept) {
                keptKeys.push_back(test.offers[i].key);
            } else {
                // Every rejection logs an event naming the offer's address and key.
                EXPECT_NE(log.Events().find("10.0.0." + std::to_string(i + 1) +
                                            " - CScanResults::AddDeviceToResult - Device with printer key " +
                                            test.offers[i].key + " has already been scanned."),
                          std::string::npos);
            }
            // A keyless offer logs an error even when it is kept.
            if (test.offers[i].key[0] == '\0') {
                EXPECT_NE(log.Errors().find("10.0.0." + std::to_string(i + 1) +
                                            " - CScanResults::mblnCheckForDuplicates - No PrinterKey found"),
                          std::string::npos);
            }
        }
        // Kept devices are appended in the order they were offered.
        ASSERT_EQ(results.Devices.size(), keptKeys.size());
        for (size_t i = 0; i < keptKeys.size(); ++i) {
            EXPECT_EQ(results.Devices[i].PrinterKey, keptKeys[i]);
        }
    }
}

TEST(CScanResults, KeptDevicesAreStampedAndDuplicatesLeftAlone) {
    LogCapture log;
    CScanResults results;
    results.SiteId = 9;
    results.DATVersion = 3;
    results.ZEMVersion = "2.0.1.7";
    results.Date = 45000.5;

    // fresh has no dates; seenBefore was last seen before the scan date and seenLater after it.
    CScanDevice fresh;
    fresh.PrinterKey = "A";
    CScanDevice seenBefore;
    seenBefore.PrinterKey = "B";
    seenBefore.FirstSeen = 44000;
    seenBefore.LastSeen = 44500;
    CScanDevice seenLater;
    seenLater.PrinterKey = "C";
    seenLater.FirstSeen = 44000;
    seenLater.LastSeen = 46000;
    CScanDevice duplicate;
    // Equals "A" ignoring case, so it will be rejected.
    duplicate.PrinterKey = "a";

    ASSERT_TRUE(results.AddDeviceToResult(fresh));
    ASSERT_TRUE(results.AddDeviceToResult(seenBefore));
    ASSERT_TRUE(results.AddDeviceToResult(seenLater));
    ASSERT_FALSE(results.AddDeviceToResult(duplicate));

    EXPECT_EQ(fresh.SiteId, 9);  // the caller's object is stamped too
    ASSERT_EQ(results.Devices.size(), 3u);
    for (const CScanDevice& kept : results.Devices) {
        EXPECT_EQ(kept.SiteId, 9);
        EXPECT_EQ(kept.DATVersion, 3);
        EXPECT_EQ(kept.ZEMVersion, "2.0.1.7");
    }
    // A device without FirstSeen takes the scan date for both dates. An earlier LastSeen is raised
    // to the scan date and a later one is kept, while an existing FirstSeen is left as it was.
    EXPECT_EQ(results.Devices[0].FirstSeen, 45000.5);
    EXPECT_EQ(results.Devices[0].LastSeen, 45000.5);
    EXPECT_EQ(results.Devices[1].FirstSeen, 44000);
    EXPECT_EQ(results.Devices[1].LastSeen, 45000.5);
    EXPECT_EQ(results.Devices[2].FirstSeen, 44000);
    EXPECT_EQ(results.Devices[2].LastSeen, 46000);
    // The rejected device is not stamped.
    EXPECT_EQ(duplicate.SiteId, 0);
    EXPECT_TRUE(duplicate.ZEMVersion.empty());
}

// The duplicate check looks kept devices up by key and MAC address: it follows the list through a new scan,
// devices appended to the list directly, a list emptied by hand and a copy of the results.
TEST(CScanResults, DuplicateCheckFollowsTheKeptList) {
    LogCapture log;
    auto offer = [](CScanResults& results, const char* key, const char* mac) {
        CScanDevice device;
        device.PrinterKey = key;
        device.MACAddress = mac;
        return results.AddDeviceToResult(device);
    };
    CScanResults results;
    ASSERT_TRUE(offer(results, "K1", "M1"));
    // Same key, so it is rejected even with no MAC.
    ASSERT_FALSE(offer(results, "K1", ""));

    TempFolder folder;
    SWFolders::Roots roots;
    roots.programFolder = folder.Path() + "/";
    roots.settingsFile = folder / "ZEM.reg";
    // Init reads from the program folder and settings file, so both point into the temporary
    // folder while override lives.
    SWFolders::ScopedOverride override(roots);
    // Starting a new scan empties the list, so K1 is no longer a duplicate.
    results.Init(ZEMSiteConfig(folder / "ZEM.reg"), CScanResults::ScanTypeFull);
    EXPECT_TRUE(offer(results, "K1", "M1")) << "a new scan keeps it again";

    CScanDevice appended;
    appended.PrinterKey = "K2";
    appended.MACAddress = "M2";
    results.Devices.push_back(appended);
    // Devices pushed straight onto the list are still found, by key and by MAC, ignoring case.
    EXPECT_FALSE(offer(results, "k2", ""));
    EXPECT_FALSE(offer(results, "K3", "m2"));

    // The copy holds K2 as well. Keeping K3 in the copy does not make it a duplicate in the
    // original.
    CScanResults copy = results;
    EXPECT_FALSE(offer(copy, "K2", ""));
    EXPECT_TRUE(offer(copy, "K3", ""));
    EXPECT_TRUE(offer(results, "K3", "")) << "the copy's devices are its own";

    // Clearing the list by hand forgets its keys and MACs as well.
    results.Devices.clear();
    EXPECT_TRUE(offer(results, "K1", "M1"));
}

// Points the program folder and settings file at a fresh temporary folder for each test. mFolder
// is declared before mRoots, so it already exists when the constructor's call to Roots reads its
// path; swapping the two members would read a folder not yet constructed.
class CScanResultsInit : public ::testing::Test {
  protected:
    CScanResultsInit() : mRoots(Roots()) {}

    SWFolders::Roots Roots() {
        SWFolders::Roots roots;
        roots.programFolder = mFolder.Path() + "/";
        roots.settingsFile = mFolder / "ZEM.reg";
        return roots;
    }

    TempFolder mFolder;
    SWFolders::ScopedOverride mRoots;
};

TEST_F(CScanResultsInit, StartsAnEmptyScanWithSiteDateAndVersions) {
    ASSERT_TRUE(ScriptDatabaseFixture::Write(mFolder / "devices.dat", {}, 42));
    ASSERT_TRUE(SWRegistryHelpers(mFolder / "ZEM.reg").mblnWriteRegistryString("Version", "2.0.5.1"));
    ZEMSiteConfig config(mFolder / "ZEM.reg");
    config.SiteId = 31;
    config.SiteName = "Head office";

    CScanResults results;
    // Two leftover devices that Init must clear.
    results.Devices.resize(2);
    // The scan date must fall between this reading of the UTC clock and the one after Init.
    const double before = COleDate::NowUtc();
    EXPECT_TRUE(results.Init(config, CScanResults::ScanTypeQuick));
    EXPECT_EQ(results.SiteId, 31);
    EXPECT_EQ(results.SiteName, "Head office");
    EXPECT_EQ(results.ScanType, CScanResults::ScanTypeQuick);
    EXPECT_TRUE(results.Devices.empty());
    EXPECT_GE(results.Date, before);
    EXPECT_LE(results.Date, COleDate::NowUtc());
    // DATVersion comes from the database file, and ZEMVersion from the settings file's Version
    // value.
    EXPECT_EQ(results.DATVersion, 42);
    EXPECT_EQ(results.ZEMVersion, "2.0.5.1");
}

TEST_F(CScanResultsInit, FallsBackToNoDatabaseVersionAndTheProgramFileVersion) {
    CScanResults results;
    // With no database file and no Version value, DATVersion is 0. ZEMVersion is then built from
    // the compiled version numbers joined by dots.
    EXPECT_TRUE(results.Init(ZEMSiteConfig(mFolder / "ZEM.reg"), CScanResults::ScanTypeFull));
    EXPECT_EQ(results.DATVersion, 0);
    EXPECT_EQ(results.ZEMVersion,
              std::to_string(ZEM_VERSION_MAJOR) + "." + std::to_string(ZEM_VERSION_MINOR) + "." +
                  std::to_string(ZEM_VERSION_PATCH) + "." + std::to_string(ZEM_VERSION_TWEAK));
}

}  // namespace
