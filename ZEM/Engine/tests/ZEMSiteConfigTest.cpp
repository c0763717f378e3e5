// Ranges read from a document, address counts, overlaps, SNMP versions and the SNMPv3 part of a site.
#include "ZEM/Engine/config/ZEMSiteConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZEM/Engine/tests/LogCapture.h"
#include "common/SWUtf16.h"
#include "common/XmlUtils.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"

namespace {

using Range = ZEMSiteConfigIPRange;

pugi::xml_document Parse(const std::string& xml) {
    pugi::xml_document document;
    std::string error;
    EXPECT_TRUE(XmlUtils::LoadDocumentFromText(document, xml, error)) << error;
    return document;
}

// Parses dotted text with the range type's own parser; text it rejects is reported and gives 0.
uint32_t Ip(const char* dotted) {
    uint32_t address = 0;
    EXPECT_TRUE(Range::mblnParseAddress(dotted, address)) << dotted;
    return address;
}

Range R(const char* from, const char* to, const char* mask = "255.255.255.0") {
    return Range(Ip(from), Ip(to), Ip(mask));
}

// Renders ranges as "from-to/mask " for failure messages.
std::string Describe(const std::vector<Range>& ranges) {
    std::string text;
    for (const Range& r : ranges) {
        text += Range::FormatAddress(r.From) + "-" + Range::FormatAddress(r.To) + "/" +
                Range::FormatAddress(r.Subnet) + " ";
    }
    return text;
}

// Same layout as the file tests: the folder comes first, then the store path derived from it, then
// the store.
class ZEMSiteConfigTest : public ::testing::Test {
  protected:
    LogCapture mLog;
    TempFolder mFolder;
    std::string mStorePath = mFolder / "settings";
    SWSettingsStore mStore{mStorePath};
};

TEST_F(ZEMSiteConfigTest, RangesFromDocumentSkipOnlyTheBadOnes) {
    const pugi::xml_document document = Parse(R"(<ScanRanges>
        <ScanRange Type='Include' From='10.0.0.5' To='0.0.0.0' Subnet='255.255.0.0' />
        <ScanRange From='1.2.3' To='1.2.3.4' />
        <ScanRange From='10.0.1.1' To='10.0.1.20' Subnet='0.0.0.0' />
        <ScanRange From='a.b.c.d' To='1.2.3.4' />
        <ScanRange From='10.0.2.1' To='10.0.2.20' />
        <ScanRange From='10.0.0.9' To='10.0.0.1' />
        <ScanRange From='10.0.3.1' To='10.0.3.2' Subnet='255.255.255.255' />
        <ScanRange From='255.255.255.255' To='255.255.255.255' />
        <ScanRange From='10.0.4.1' To='10.0.4.9' Subnet='junk' />
        <ScanRange From='10.0.0.1' />
        <ScanRange From='0.0.0.0' To='0.0.0.9' />
        <ScanRange From='10.0.5.1' To='10.0.5.1' Subnet='255.255.255.252' />
      </ScanRanges>)");
    ZEMSiteConfig config(mStorePath);
    // The result is true because at least one row is usable; the usable rows keep their document
    // order.
    ASSERT_TRUE(config.mblnLoadIPsFromXML(document.first_child()));
    const std::vector<Range> expected = {
        R("10.0.0.5", "10.0.0.5", "255.255.0.0"),
        R("10.0.1.1", "10.0.1.20"),
        R("10.0.2.1", "10.0.2.20"),
        R("10.0.3.1", "10.0.3.2"),
        R("10.0.4.1", "10.0.4.9"),
        R("10.0.5.1", "10.0.5.1", "255.255.255.252"),
    };
    EXPECT_EQ(config.ScanRanges, expected) << Describe(config.ScanRanges);
    const std::string errors = mLog.Errors();
    for (const char* bad : {"1.2.3-1.2.3.4", "a.b.c.d-1.2.3.4", "10.0.0.9-10.0.0.1",
                            "255.255.255.255-255.255.255.255", "10.0.0.1- is", "0.0.0.0-0.0.0.9"}) {
        EXPECT_NE(errors.find(std::string("ZEMSiteConfig::mblnLoadIPsFromXML - The scan range ") + bad),
                  std::string::npos)
            << bad << "\n"
            << errors;
    }
    // There are exactly six "is invalid" lines, one per skipped row; rows whose subnet was
    // replaced add none.
    EXPECT_EQ(LogCapture::Count(errors, "is invalid"), 6u);
}

TEST_F(ZEMSiteConfigTest, NoUsableRangeKeepsTheListAndReportsFalse) {
    ZEMSiteConfig config(mStorePath);
    config.ScanRanges = {R("10.1.0.1", "10.1.0.9")};
    const std::vector<Range> before = config.ScanRanges;
    // A document whose only row is invalid, and a null node, both give false and leave the
    // existing list as it was.
    EXPECT_FALSE(config.mblnLoadIPsFromXML(
        Parse("<ScanRanges><ScanRange From='1.2.3' To='1.2.3.4'/></ScanRanges>").first_child()));
    EXPECT_FALSE(config.mblnLoadIPsFromXML(pugi::xml_node()));
    EXPECT_EQ(config.ScanRanges, before);
    // Each of the two calls logs this event once.
    EXPECT_EQ(LogCapture::Count(
                  mLog.Events(),
                  "ZEMSiteConfig::mblnLoadIPsFromXML - An IP range was not found, one will be generated."),
              2u);
}

TEST_F(ZEMSiteConfigTest, AddressCountSkipsInvertedRangesAndDoesNotOverflow) {
    const struct {
        std::vector<Range> ranges;
        int64_t count;
        size_t errorLines;
    } cases[] = {
        {{}, 0, 0},
        {{R("10.0.0.1", "10.0.0.254"), R("10.0.1.1", "10.0.1.10")}, 264, 0},
        {{R("10.0.0.9", "10.0.0.1")}, 0, 1},
        {{R("10.0.0.9", "10.0.0.1"), R("10.0.1.1", "10.0.1.10")}, 10, 1},
        {{R("10.0.0.7", "10.0.0.7")}, 1, 0},
        {{Range(0x00000001u, 0xFFFFFFFEu, 0)}, 4294967294LL, 0},
        {{Range(0x00000001u, 0xFFFFFFFEu, 0), Range(0x00000001u, 0xFFFFFFFEu, 0)}, 2 * 4294967294LL, 0},
    };
    for (const auto& c : cases) {
        ZEMSiteConfig config(mStorePath);
        config.ScanRanges = c.ranges;
        // The error count is taken first, so each case sees only the lines it adds.
        const size_t before = LogCapture::Count(mLog.Errors(), "appears to be invalid");
        EXPECT_EQ(config.mlngGetIPCount(), c.count) << Describe(c.ranges);
        EXPECT_EQ(LogCapture::Count(mLog.Errors(), "appears to be invalid") - before, c.errorLines)
            << Describe(c.ranges);
        EXPECT_EQ(config.ScanRanges.size(), c.ranges.size()) << "counting never drops a range";
    }
    EXPECT_NE(mLog.Errors().find("The scan range 10.0.0.9 - 10.0.0.1 appears to be invalid.  "
                                 "Scanning this range may cause unexpected results."),
              std::string::npos);
}

TEST_F(ZEMSiteConfigTest, OverlapIsAnySharedAddress) {
    const struct {
        std::vector<Range> list;
        Range candidate;
        bool overlaps;
    } cases[] = {
        {{}, R("10.0.0.1", "10.0.0.9"), false},
        {{R("10.0.0.1", "10.0.0.100")}, R("10.0.0.50", "10.0.0.60"), true},  // contained
        {{R("10.0.0.50", "10.0.0.60")}, R("10.0.0.1", "10.0.0.200"), true},  // containing
        {{R("10.0.0.1", "10.0.0.255")}, R("10.0.1.1", "10.0.1.5"), false},
        {{R("10.0.0.10", "10.0.0.20")}, R("10.0.0.20", "10.0.0.30"), true},   // shares the last address
        {{R("10.0.0.10", "10.0.0.20")}, R("10.0.0.1", "10.0.0.10"), true},    // shares the first address
        {{R("10.0.0.10", "10.0.0.20")}, R("10.0.0.21", "10.0.0.30"), false},  // adjacent
        {{R("10.0.0.1", "10.0.0.5"), R("10.0.2.1", "10.0.2.5")}, R("10.0.2.5", "10.0.2.5"), true},
        {{R("10.0.0.1", "10.0.0.5")}, R("128.0.0.1", "200.0.0.1"), false},  // unsigned compares
    };
    for (const auto& c : cases) {
        ZEMSiteConfig config(mStorePath);
        config.ScanRanges = c.list;
        EXPECT_EQ(config.mblnRangeOverlaps(c.candidate), c.overlaps)
            << Describe({c.candidate}) << "against " << Describe(c.list);
    }
}

TEST_F(ZEMSiteConfigTest, VersionFlagsFollowScanOptionAndSNMPv1Only) {
    const struct {
        int version;
        int scanOption;
        bool v1Only;
        int flags;
    } cases[] = {
        {1, 2, false, 1}, {2, 0, true, 2}, {3, 0, false, 4}, {0, 0, false, 3}, {0, 0, true, 1},
        {0, 1, false, 7}, {0, 1, true, 5}, {0, 2, false, 4}, {0, 2, true, 4},  {7, 0, false, 3},
    };
    for (const auto& c : cases) {
        ZEMSiteConfig config(mStorePath);
        config.SNMPv3.ScanOption = c.scanOption;
        config.SNMPv1Only = c.v1Only;
        EXPECT_EQ(config.mintGetSNMPVersionFlags(c.version), c.flags)
            << "version " << c.version << " option " << c.scanOption << " v1 only " << c.v1Only;
    }
}

// Every SNMPv3 field differs from what StoreV3 writes, and the document holds one usable range.
// Its Contexts element is read into ContextName.
const char kDocumentV3[] =
    "<C><Site><Snmpv3Settings><ScanOption>1</ScanOption><AuthKey>doc-auth-key</AuthKey><Contexts>a,b</"
    "Contexts>"
    "<PrivacyKey>doc-priv-key</PrivacyKey><UserName>doc-user</UserName><AuthProtocol>3</AuthProtocol>"
    "<PrivacyProtocol>4</PrivacyProtocol><SecurityLevel>3</SecurityLevel></Snmpv3Settings></Site>"
    "<ScanRanges><ScanRange From='10.0.0.1' To='10.0.0.2'/></ScanRanges></C>";

// Writes SNMPv3 settings to the store; PrivacyProtocol and PrivacyKey are not set here.
void StoreV3(const std::string& storePath, const char* user) {
    ZEMSNMPv3Config stored(storePath);
    stored.ScanOption = 2;
    stored.SecurityLevel = 2;
    stored.AuthProtocol = 2;
    stored.UserName = user;
    stored.AuthKey = "stored-auth-key";
    ASSERT_TRUE(stored.SaveToRegistry()) << stored.LastError();
}

// Reads whatever the store holds now; the result of LoadFromRegistry is not checked.
ZEMSNMPv3Config FromStore(const std::string& storePath) {
    ZEMSNMPv3Config config(storePath);
    config.LoadFromRegistry();
    return config;
}

TEST_F(ZEMSiteConfigTest, DocumentSNMPv3IsTakenAndSavedOnlyWhenAsked) {
    ASSERT_TRUE(mStore.WriteNumber("LoggingLevel", 0));
    StoreV3(mStorePath, "stored-user");

    ZEMSiteConfig fromRegistry(mStorePath);
    // With true, the SNMPv3 part comes from the store even though the document has its own: the
    // stored user and option 2 win, and PrivacyProtocol is not the document's 4.
    ASSERT_TRUE(fromRegistry.LoadFromXML(Parse(kDocumentV3), true));
    EXPECT_EQ(fromRegistry.SNMPv3.UserName, "stored-user");
    EXPECT_EQ(fromRegistry.SNMPv3.ScanOption, 2);
    EXPECT_EQ(fromRegistry.SNMPv3.PrivacyProtocol, 1);
    EXPECT_FALSE(fromRegistry.SNMPv3FromDocument());

    ZEMSiteConfig fromDocument(mStorePath);
    // With false, the document's SNMPv3 part is taken whole.
    ASSERT_TRUE(fromDocument.LoadFromXML(Parse(kDocumentV3), false));
    EXPECT_TRUE(fromDocument.SNMPv3FromDocument());
    EXPECT_EQ(fromDocument.SNMPv3.ScanOption, 1);
    EXPECT_EQ(fromDocument.SNMPv3.UserName, "doc-user");
    EXPECT_EQ(fromDocument.SNMPv3.AuthKey, "doc-auth-key");
    EXPECT_EQ(fromDocument.SNMPv3.PrivacyKey, "doc-priv-key");
    EXPECT_EQ(fromDocument.SNMPv3.ContextName, "a,b");
    EXPECT_EQ(fromDocument.SNMPv3.AuthProtocol, 3);
    EXPECT_EQ(fromDocument.SNMPv3.PrivacyProtocol, 4);
    EXPECT_EQ(fromDocument.SNMPv3.SecurityLevel, 3);

    ASSERT_TRUE(fromDocument.SaveToXML(mFolder.Path() + "/", false));
    EXPECT_EQ(FromStore(mStorePath).UserName, "stored-user") << "without the flag the store is not written";
    // Only a save with true writes the document's SNMPv3 values, including the privacy key and
    // protocol, to the store.
    ASSERT_TRUE(fromDocument.SaveToXML(mFolder.Path() + "/", true));
    const ZEMSNMPv3Config stored = FromStore(mStorePath);
    EXPECT_EQ(stored.UserName, "doc-user");
    EXPECT_EQ(stored.PrivacyKey, "doc-priv-key");
    EXPECT_EQ(stored.PrivacyProtocol, 4);

    std::ifstream file(mFolder / "ZEMConfig.xml", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    // The file is UTF-16, so it is turned into UTF-8 before searching. It holds the site fields
    // but none of the document's SNMPv3 texts.
    const std::string text = TextBytesToUtf8(bytes.str());
    EXPECT_NE(text.find("<SiteId>"), std::string::npos);
    EXPECT_EQ(text.find("doc-"), std::string::npos) << "the file carries no SNMPv3 settings";
}

TEST_F(ZEMSiteConfigTest, DocumentWithOptionZeroKeepsTheOtherSNMPv3Fields) {
    ZEMSiteConfig config(mStorePath);
    config.SNMPv3.ScanOption = 2;
    config.SNMPv3.UserName = "kept";
    config.SNMPv3.AuthProtocol = 3;
    // ScanOption 0 in the document sets only the option: the user name in the same element is
    // ignored, and the other fields keep the record's values.
    ASSERT_TRUE(config.LoadFromXML(Parse("<C><Site><Snmpv3Settings><ScanOption>0</ScanOption><UserName>doc"
                                         "</UserName></Snmpv3Settings></Site><ScanRanges><ScanRange "
                                         "From='10.0.0.1' To='10.0.0.2'/></ScanRanges></C>"),
                                   false));
    EXPECT_EQ(config.SNMPv3.ScanOption, 0);
    EXPECT_EQ(config.SNMPv3.UserName, "kept");
    EXPECT_EQ(config.SNMPv3.AuthProtocol, 3);
}

// A configuration made here (defaults, generated ranges) or one whose SNMPv3 part came from the store
// never overwrites the administrator's SNMPv3 settings.
TEST_F(ZEMSiteConfigTest, SavingAConfigurationNotFromADocumentKeepsTheStoredSNMPv3) {
    ASSERT_TRUE(mStore.WriteNumber("LoggingLevel", 0));
    StoreV3(mStorePath, "admin-user");

    // This record was never loaded from a document, so saving it with true leaves the stored
    // SNMPv3 alone.
    ZEMSiteConfig generated(mStorePath);
    generated.ScanRanges = {R("10.0.0.1", "10.0.0.9")};
    generated.SiteType = false;
    ASSERT_TRUE(generated.SaveToXML(mFolder.Path() + "/", true));
    EXPECT_EQ(FromStore(mStorePath).UserName, "admin-user");

    ZEMSiteConfig reloaded(mStorePath);
    // The file has no SNMPv3 part, so the loaded record shows the stored user. Changing it in
    // memory and saving with true still leaves the store as it was.
    ASSERT_TRUE(reloaded.Load(mFolder.Path() + "/"));
    EXPECT_EQ(reloaded.SNMPv3.UserName, "admin-user");
    reloaded.SNMPv3.UserName = "changed in memory";
    ASSERT_TRUE(reloaded.SaveToXML(mFolder.Path() + "/", true));
    EXPECT_EQ(FromStore(mStorePath).UserName, "admin-user");
}

}  // namespace
