// ZEMConfig.xml: the exact bytes written, the round trip, and what the reader makes of a Site element.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/tests/LogCapture.h"
#include "common/XmlUtils.h"
#include "platform/SWChildProcess.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"

namespace {

// Reads the whole file in binary mode, so the CR LF pairs and the UTF-16 bytes come back exactly
// as they were written.
std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Splits each UTF-16 code unit into two bytes, low byte first, so an expected text can be compared
// byte for byte with the file. For example, the mark U+FEFF becomes FF FE and '<' (0x3C) becomes
// 3C 00.
std::string LittleEndian(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// A parse failure is reported as a test failure, but the document is still returned, so the
// calling test goes on and fails on its own checks.
pugi::xml_document Parse(const std::string& xml) {
    pugi::xml_document document;
    std::string error;
    EXPECT_TRUE(XmlUtils::LoadDocumentFromText(document, xml, error)) << error;
    return document;
}

// Each test gets a fresh temporary folder, a settings store inside it and a log capture. Fields
// are built in declaration order: mFolder must exist before mStorePath is derived from it, and
// mStore opens that path, so reordering these fields breaks the fixture.
class ZEMSiteConfigFileTest : public ::testing::Test {
  protected:
    // Every record built here shares the fixture's store path, so what one record writes to the
    // store, another record or mStore reads.
    ZEMSiteConfig Config() { return ZEMSiteConfig(mStorePath); }
    std::string ConfigFile() const { return mFolder.Path() + "/ZEMConfig.xml"; }
    std::string Folder() const { return mFolder.Path() + "/"; }

    LogCapture mLog;
    TempFolder mFolder;
    std::string mStorePath = mFolder / "settings";
    SWSettingsStore mStore{mStorePath};
};

TEST_F(ZEMSiteConfigFileTest, SavedFileHasTheExactBytes) {
    ZEMSiteConfig config = Config();
    config.SiteType = false;
    // The raw &, < and > test escaping. The two UTF-8 bytes appear in the expected UTF-16 text as
    // one code unit, so the writer converts UTF-8 to UTF-16 rather than widening each byte.
    config.SiteName = "Caf\xC3\xA9 & <Lab>";
    config.SiteId = 12;
    config.ScanLocalDevices = true;
    config.LocalFilter = "IP_*";
    config.Communities = "public,private";
    config.SetSNMPPort(1161);
    config.SNMPv1Only = true;
    config.SetPingDevice(false);
    config.LastModified = "2024-03-04T09:15:02";
    config.HideIPAddresses = true;
    config.OptionalConfigFeatures = -3;
    // Both ranges are written as dotted addresses in From, To and Subnet, in the order given, as
    // the expected ScanRange lines show.
    config.ScanRanges = {{0xC0A80101u, 0xC0A801FEu, 0xFFFFFF00u}, {0x0A000005u, 0x0A000005u, 0xFFFF0000u}};
    ASSERT_TRUE(config.SaveToXML(Folder(), false)) << config.LastError();

    // Fields not set above keep their defaults: the scan intervals (720, 30), the SNMP timeouts
    // and retries (500, 5000, 5) and the ping timeout and retries (250, 2). Booleans have two
    // spellings: ScanLocalDevices is written as true/false text and the other flags as 1/0, which
    // is also how the reader table below expects them.
    const std::u16string expected =
        u"\uFEFF<?xml version = '1.0' encoding = 'UTF-16'?>\r\n"
        u"<Configuration xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
        u"xmlns:xsd='http://www.w3.org/2001/XMLSchema'>\r\n"
        u"<Site>\r\n"
        u"\t<SiteType>custom</SiteType>\r\n"
        u"\t<SiteName>Caf\u00E9 &amp; &lt;Lab&gt;</SiteName>\r\n"
        u"\t<SiteId>12</SiteId>\r\n"
        u"\t<ScanLocalDevices>true</ScanLocalDevices>\r\n"
        u"\t<LocalFilter>IP_*</LocalFilter>\r\n"
        u"\t<FullScanInterval>720</FullScanInterval>\r\n"
        u"\t<QuickScanInterval>30</QuickScanInterval>\r\n"
        u"\t<Communities>public,private</Communities>\r\n"
        u"\t<SNMPPort>1161</SNMPPort>\r\n"
        u"\t<SNMPDiscoveryTimeout>500</SNMPDiscoveryTimeout>\r\n"
        u"\t<SNMPRequestTimeout>5000</SNMPRequestTimeout>\r\n"
        u"\t<SNMPRetries>5</SNMPRetries>\r\n"
        u"\t<SNMPv1Only>1</SNMPv1Only>\r\n"
        u"\t<PingDevice>0</PingDevice>\r\n"
        u"\t<PingTimeout>250</PingTimeout>\r\n"
        u"\t<PingRetries>2</PingRetries>\r\n"
        u"\t<LastModified>2024-03-04T09:15:02</LastModified>\r\n"
        u"\t<HideIPAddresses>1</HideIPAddresses>\r\n"
        u"\t<OptionalConfigFeatures>-3</OptionalConfigFeatures>\r\n"
        u"\t<ScanRanges>\r\n"
        u"\t\t<ScanRange Type='Include' From='192.168.1.1' To='192.168.1.254' Subnet='255.255.255.0' />\r\n"
        u"\t\t<ScanRange Type='Include' From='10.0.0.5' To='10.0.0.5' Subnet='255.255.0.0' />\r\n"
        u"\t</ScanRanges>\r\n"
        u"</Site>\r\n"
        u"</Configuration>\r\n";
    // Comparing bytes rather than parsed text pins down the byte order mark, the single-quoted
    // declaration, the CR LF line ends and the tab indents.
    EXPECT_EQ(ReadBytes(ConfigFile()), LittleEndian(expected));

    struct stat info {};
    ASSERT_EQ(stat(ConfigFile().c_str(), &info), 0);
    // Only the owner may read and write the saved file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mFolder.Path()), {}), 1)
        << "no temporary file is left beside the configuration";
    // A successful save also leaves this event in the log.
    EXPECT_NE(mLog.Events().find("ZEMSiteConfig::SaveToXML - Successfully saved configuration."),
              std::string::npos);
}

// Escaped once on the way out and unescaped once on the way in: "&lt;" typed as text stays "&lt;".
TEST_F(ZEMSiteConfigFileTest, LoadSaveLoadKeepsEveryFieldAndTrickyTexts) {
    ZEMSiteConfig saved = Config();
    saved.SiteType = false;
    // Each text mixes raw &, < and > with text that already looks escaped, and each must come back
    // unchanged.
    saved.SiteName = "A&B <c> &lt; d";
    saved.SiteId = 4711;
    saved.Communities = "pub&lic,<x>,&amp;";
    saved.LocalFilter = "&lt;";
    saved.LastModified = "5/6/2024 & <later>";
    saved.ScanLocalDevices = true;
    // Every numeric field here differs from its default, so a field that the writer or reader
    // drops would come back as a default. PingRetries 0 checks that zero is kept and not replaced.
    saved.FullScanInterval = 1440;
    saved.QuickScanInterval = 45;
    saved.SNMPDiscoveryTimeout = 900;
    saved.SNMPRequestTimeout = 3000;
    saved.SNMPRetries = 1;
    saved.PingTimeout = 100;
    saved.PingRetries = 0;
    saved.SNMPv1Only = true;
    saved.SetSNMPPort(10161);
    saved.SetPingDevice(false);
    saved.HideIPAddresses = true;
    saved.OptionalConfigFeatures = 6;
    saved.ScanRanges = {{0x0A000001u, 0x0A0000FEu, 0xFFFFFF00u}, {0xAC100001u, 0xAC10FFFEu, 0xFFFF0000u}};
    ASSERT_TRUE(saved.SaveToXML(Folder(), false));
    // These bytes are kept to compare with the second save.
    const std::string firstBytes = ReadBytes(ConfigFile());

    ZEMSiteConfig loaded = Config();
    // Load takes the same folder with a trailing slash that SaveToXML took, and reads
    // ZEMConfig.xml from it.
    ASSERT_TRUE(loaded.Load(Folder()));
    EXPECT_FALSE(loaded.SiteType);
    EXPECT_EQ(loaded.SiteName, saved.SiteName);
    EXPECT_EQ(loaded.SiteId, 4711);
    EXPECT_EQ(loaded.Communities, saved.Communities);
    EXPECT_EQ(loaded.LocalFilter, "&lt;");
    EXPECT_EQ(loaded.LastModified, saved.LastModified);
    EXPECT_TRUE(loaded.ScanLocalDevices);
    EXPECT_EQ(loaded.FullScanInterval, 1440);
    EXPECT_EQ(loaded.QuickScanInterval, 45);
    EXPECT_EQ(loaded.SNMPDiscoveryTimeout, 900);
    EXPECT_EQ(loaded.SNMPRequestTimeout, 3000);
    EXPECT_EQ(loaded.SNMPRetries, 1);
    EXPECT_EQ(loaded.PingTimeout, 100);
    EXPECT_EQ(loaded.PingRetries, 0);
    EXPECT_TRUE(loaded.SNMPv1Only);
    EXPECT_EQ(loaded.GetSNMPPort(), 10161);
    EXPECT_FALSE(loaded.GetPingDevice());
    EXPECT_TRUE(loaded.HideIPAddresses);
    EXPECT_EQ(loaded.OptionalConfigFeatures, 6);
    // The whole range list comes back equal, in order.
    EXPECT_EQ(loaded.ScanRanges, saved.ScanRanges);

    ASSERT_TRUE(loaded.SaveToXML(Folder(), false));
    // A second save of the loaded record gives the same bytes, so loading changes nothing that is
    // saved, including LastModified.
    EXPECT_EQ(ReadBytes(ConfigFile()), firstBytes);
}

// Texts from the server may hold characters XML 1.0 forbids; the file stays well-formed for strict readers.
TEST_F(ZEMSiteConfigFileTest, CharactersXmlDoesNotAllowAreLeftOut) {
    // Only &, < and > are escaped. Quotes, tab, CR and LF pass through unchanged, and the control
    // byte 0x01 is dropped rather than escaped.
    EXPECT_EQ(ZEMSiteConfig::EscapeXML("a&b<c>d'e\"\tf\r\ng\x01"), "a&amp;b&lt;c&gt;d'e\"\tf\r\ng");
    ZEMSiteConfig saved = Config();
    // The explicit length of 24 keeps every byte. The loaded SiteName expected below shows what
    // saving removes: both control bytes and two of the three-byte sequences, while the last
    // three-byte sequence and the two-byte one stay.
    saved.SiteName = std::string("Dep\x01ot\x1F <&>\tA\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD\xC3\xA9", 24);
    // The length 7 keeps the embedded NUL, where a plain C string would end. Saving drops the NUL,
    // which gives "public".
    saved.Communities = std::string("pub\0lic", 7);
    // The literal is split after "\x0B" because a hex escape takes every hex digit that follows
    // it, and "\x0B2024" would be one out-of-range escape.
    saved.LastModified =
        "\x0B"
        "2024";
    saved.ScanRanges = {{0x0A000001u, 0x0A0000FEu, 0xFFFFFF00u}};
    // Saving succeeds despite the forbidden characters: they are left out rather than reported as
    // an error.
    ASSERT_TRUE(saved.SaveToXML(Folder(), false)) << saved.LastError();

    ZEMSiteConfig loaded = Config();
    ASSERT_TRUE(loaded.Load(Folder()));
    EXPECT_EQ(loaded.SiteName, "Depot <&>\tA\xEF\xBF\xBD\xC3\xA9");
    EXPECT_EQ(loaded.Communities, "public");
    EXPECT_EQ(loaded.LastModified, "2024");

    // Python's parser (expat) refuses any character XML 1.0 does not allow.
    SWChildProcess::Result strict =
        SWChildProcess::Run({"/usr/bin/python3", "-c",
                             "import sys, xml.etree.ElementTree as ET\n"
                             "site = ET.parse(sys.argv[1]).getroot().find('Site')\n"
                             "sys.stdout.buffer.write(site.find('SiteName').text.encode('utf-8'))",
                             ConfigFile()},
                            {"PATH=/usr/bin:/bin"}, std::chrono::seconds(60));
    // The child process gets an environment that holds only PATH and runs the interpreter by its
    // full path.
    ASSERT_TRUE(strict.started);
    // Exit code 0 means ElementTree parsed the saved file without an error.
    EXPECT_EQ(strict.exitCode, 0);
    // The strict parser's SiteName, written out as UTF-8, equals what this reader loaded, so both
    // readers agree on the text.
    EXPECT_EQ(strict.output, loaded.SiteName);
}

// One row of the reader table: a Site child element, a getter that renders the field as a string,
// and the text the field must have after loading.
struct ReaderCase {
    const char* element;
    std::function<std::string(const ZEMSiteConfig&)> field;
    const char* expected;  // nullptr: the field keeps what the record held
    // Text that must appear among the errors logged by the load; nullptr means the load may log no
    // error at all.
    const char* error = nullptr;
};

// Renders a bool as "1" or "0", so boolean and numeric fields share the one string comparison.
std::string Flag(bool value) {
    return value ? "1" : "0";
}

// Each element alone in a Site, read into two records that start with different values.
TEST_F(ZEMSiteConfigFileTest, ReaderTakesDefaultsKeepsCurrentAndChecksValues) {
    auto siteType = [](const ZEMSiteConfig& c) { return Flag(c.SiteType); };
    auto full = [](const ZEMSiteConfig& c) { return std::to_string(c.FullScanInterval); };
    auto quick = [](const ZEMSiteConfig& c) { return std::to_string(c.QuickScanInterval); };
    auto port = [](const ZEMSiteConfig& c) { return std::to_string(c.GetSNMPPort()); };
    auto ping = [](const ZEMSiteConfig& c) { return Flag(c.GetPingDevice()); };
    auto local = [](const ZEMSiteConfig& c) { return Flag(c.ScanLocalDevices); };
    auto v1 = [](const ZEMSiteConfig& c) { return Flag(c.SNMPv1Only); };
    auto hide = [](const ZEMSiteConfig& c) { return Flag(c.HideIPAddresses); };
    auto siteId = [](const ZEMSiteConfig& c) { return std::to_string(c.SiteId); };
    auto features = [](const ZEMSiteConfig& c) { return std::to_string(c.OptionalConfigFeatures); };
    auto retries = [](const ZEMSiteConfig& c) { return std::to_string(c.SNMPRetries); };
    auto name = [](const ZEMSiteConfig& c) { return c.SiteName; };

    // Notable rows: SiteId that is not a number gives 0, while interval text that is not a number
    // keeps the current value. A full interval below 60 or a quick interval below 30 falls back to
    // 720 or 30. A port outside 1..65535 logs an error and gives 161, but "snmp" gives 161
    // silently. ScanLocalDevices accepts "True" but not "1", and SNMPv1Only accepts "1" but not
    // "true". SNMPRetries takes -7 unchecked.
    const ReaderCase cases[] = {
        {"<SiteType>DEFAULT</SiteType>", siteType, "1"},
        {"<SiteType>custom</SiteType>", siteType, "0"},
        {"<SiteType>defaults</SiteType>", siteType, "0"},
        {"<SiteType></SiteType>", siteType, nullptr},
        {"<SiteName>x &amp;lt; y</SiteName>", name, "x &lt; y"},
        {"<SiteId> 12 </SiteId>", siteId, "12"},
        {"<SiteId>twelve</SiteId>", siteId, "0"},
        {"<FullScanInterval>59</FullScanInterval>", full, "720"},
        {"<FullScanInterval>60</FullScanInterval>", full, "60"},
        {"<FullScanInterval>often</FullScanInterval>", full, nullptr},
        {"<QuickScanInterval>29</QuickScanInterval>", quick, "30"},
        {"<QuickScanInterval>30</QuickScanInterval>", quick, "30"},
        {"<SNMPPort>0</SNMPPort>", port, "161", "Port '0' is not valid.  Reverting to the default port."},
        {"<SNMPPort>-1</SNMPPort>", port, "161", "Port '-1' is not valid."},
        {"<SNMPPort>65536</SNMPPort>", port, "161", "Port '65536' is not valid."},
        {"<SNMPPort>65535</SNMPPort>", port, "65535"},
        {"<SNMPPort>snmp</SNMPPort>", port, "161"},
        {"<PingDevice>1</PingDevice>", ping, "1"},
        {"<PingDevice>2</PingDevice>", ping, "0"},
        {"<PingDevice>yes</PingDevice>", ping, "1"},
        {"<ScanLocalDevices>True</ScanLocalDevices>", local, "1"},
        {"<ScanLocalDevices>1</ScanLocalDevices>", local, "0"},
        {"<SNMPv1Only>1</SNMPv1Only>", v1, "1"},
        {"<SNMPv1Only>true</SNMPv1Only>", v1, "0"},
        {"<HideIPAddresses>1</HideIPAddresses>", hide, "1"},
        {"<HideIPAddresses>2</HideIPAddresses>", hide, "0"},
        {"<OptionalConfigFeatures>4294967295</OptionalConfigFeatures>", features, "0"},
        {"<SNMPRetries>-7</SNMPRetries>", retries, "-7"},
    };
    // Each row runs on two records whose starting values differ. A row with an expected value must
    // produce it from both records, which shows the reader set it. A nullptr row must give back
    // each record's own starting value.
    for (const ReaderCase& c : cases) {
        for (bool first : {true, false}) {
            ZEMSiteConfig config = Config();
            config.SiteType = first;
            config.SiteName = first ? "A" : "B";
            config.SiteId = first ? 3 : 4;
            config.FullScanInterval = first ? 100 : 200;
            config.QuickScanInterval = first ? 40 : 50;
            config.SetSNMPPort(first ? 1161 : 2161);
            config.SetPingDevice(!first);
            config.ScanLocalDevices = first;
            config.SNMPv1Only = first;
            config.HideIPAddresses = first;
            config.OptionalConfigFeatures = first ? 5 : 6;
            config.SNMPRetries = first ? 8 : 9;
            // The value and the error count are both taken before loading, so nullptr rows compare
            // against the start and only this load's errors are checked.
            const std::string before = c.field(config);
            const size_t errorsBefore = mLog.Errors().size();

            // A usable ScanRange is always present, so every load returns true and the Site child
            // is the only thing that varies.
            const pugi::xml_document document = Parse(std::string("<Configuration><Site>") + c.element +
                                                      "</Site><ScanRanges><ScanRange From='10.0.0.1' "
                                                      "To='10.0.0.9'/></ScanRanges></Configuration>");
            SCOPED_TRACE(std::string(c.element) + (first ? " (first record)" : " (second record)"));
            EXPECT_TRUE(config.LoadFromXML(document, false));
            EXPECT_EQ(c.field(config), c.expected ? c.expected : before);
            const std::string newErrors = mLog.Errors().substr(errorsBefore);
            if (c.error) {
                EXPECT_NE(newErrors.find(c.error), std::string::npos) << newErrors;
            } else {
                EXPECT_EQ(newErrors, "");
            }
        }
    }
}

TEST_F(ZEMSiteConfigFileTest, EmptySiteSetsDefaultsAndKeepsTheRest) {
    ZEMSiteConfig config = Config();
    config.SiteType = false;
    config.SiteName = "Kept";
    config.Communities = "kept";
    config.FullScanInterval = 100;
    config.QuickScanInterval = 40;
    config.SNMPDiscoveryTimeout = 1;
    config.SNMPRequestTimeout = 2;
    config.SNMPRetries = 3;
    config.PingTimeout = 4;
    config.PingRetries = 5;
    config.SiteId = 9;
    config.OptionalConfigFeatures = 9;
    // Every field starts away from its default, so each check below can tell a reset from a kept
    // value.
    config.SNMPv1Only = config.HideIPAddresses = config.ScanLocalDevices = true;
    config.SetPingDevice(false);
    config.SetSNMPPort(1161);
    config.LocalFilter = "f";
    config.LastModified = "x";

    // ScanRanges is found anywhere in the document, so this one needs no generated ranges.
    ASSERT_TRUE(config.LoadFromXML(
        Parse("<C><Site/><ScanRanges><ScanRange From='10.0.0.1' To='10.0.0.2'/></ScanRanges></C>"), false));
    // An empty Site resets only these fields: SiteId and features to 0, the three flags off, ping
    // on, port 161, an empty LocalFilter and LastModified "0.0". Every other field keeps the value
    // set above.
    EXPECT_EQ(config.SiteId, 0);
    EXPECT_EQ(config.OptionalConfigFeatures, 0);
    EXPECT_FALSE(config.SNMPv1Only);
    EXPECT_FALSE(config.HideIPAddresses);
    EXPECT_FALSE(config.ScanLocalDevices);
    EXPECT_TRUE(config.GetPingDevice());
    EXPECT_EQ(config.GetSNMPPort(), 161);
    EXPECT_EQ(config.LocalFilter, "");
    EXPECT_EQ(config.LastModified, "0.0");
    EXPECT_FALSE(config.SiteType);
    EXPECT_EQ(config.SiteName, "Kept");
    EXPECT_EQ(config.Communities, "kept");
    EXPECT_EQ(config.FullScanInterval, 100);
    EXPECT_EQ(config.QuickScanInterval, 40);
    EXPECT_EQ(config.SNMPDiscoveryTimeout, 1);
    EXPECT_EQ(config.SNMPRequestTimeout, 2);
    EXPECT_EQ(config.SNMPRetries, 3);
    EXPECT_EQ(config.PingTimeout, 4);
    EXPECT_EQ(config.PingRetries, 5);
    // Finding the Site node is logged as an event even when the node is empty.
    EXPECT_NE(mLog.Events().find("ZEMSiteConfig::LoadFromXML - Got Site node."), std::string::npos);
}

TEST_F(ZEMSiteConfigFileTest, NoSiteLeavesRecordAndStoreAlone) {
    // A SiteId is already in the store; none of the three failures may replace it with the 77
    // found in their text.
    ASSERT_TRUE(mStore.WriteNumber("SiteId", 5));
    // The element is never closed, so the file does not parse.
    std::ofstream(ConfigFile()) << "<Configuration><Site><SiteId>77</SiteId>";  // cut short
    // Order matters: the file is removed during the second source and stays gone, and the third
    // source parses its own document instead of reading the file.
    const char* sources[] = {"file cut short", "no file", "no Site element"};
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        ZEMSiteConfig config = Config();
        config.SiteName = "Kept";
        config.ScanRanges = {{0x0A000001u, 0x0A000002u, 0xFFFFFF00u}};
        if (std::string(source) == "no file") {
            std::filesystem::remove(ConfigFile());
        }
        const bool loaded = std::string(source) == "no Site element"
                                ? config.LoadFromXML(Parse("<C><SiteId>77</SiteId></C>"), false)
                                : config.Load(Folder());
        // An unparseable file, a missing file and a document without Site all give false, and the
        // record keeps its name and its range.
        EXPECT_FALSE(loaded);
        EXPECT_EQ(config.SiteName, "Kept");
        EXPECT_EQ(config.ScanRanges.size(), 1u);
        uint32_t siteId = 0;
        ASSERT_TRUE(mStore.ReadNumber("SiteId", siteId));
        EXPECT_EQ(siteId, 5u);
    }
    // All three failures log the same "<Site> was null" error, including the missing and the
    // unparseable file.
    EXPECT_EQ(LogCapture::Count(
                  mLog.Errors(),
                  "ZEMSiteConfig::LoadFromXML - <Site> was null when loading the configuration file."),
              3u);
}

TEST_F(ZEMSiteConfigFileTest, SiteIdAboveZeroReachesTheStore) {
    const struct {
        const char* siteId;
        uint32_t stored;
    } cases[] = {{"77", 77}, {"0", 77}, {"-4", 77}, {"78", 78}};
    for (const auto& c : cases) {
        ZEMSiteConfig config = Config();
        ASSERT_TRUE(config.LoadFromXML(Parse(std::string("<C><Site><SiteId>") + c.siteId +
                                             "</SiteId></Site><ScanRanges><ScanRange From='10.0.0.1' "
                                             "To='10.0.0.2'/></ScanRanges></C>"),
                                       false));
        uint32_t stored = 0;
        ASSERT_TRUE(mStore.ReadNumber("SiteId", stored)) << c.siteId;
        EXPECT_EQ(stored, c.stored) << c.siteId;
    }
}

TEST_F(ZEMSiteConfigFileTest, FailedSaveIsReportedAndTouchesNothingElse) {
    // A regular file is used as the target folder, so ZEMConfig.xml cannot be created under it.
    std::ofstream(mFolder / "plain-file") << "x";
    ZEMSiteConfig config = Config();
    // The document's Snmpv3Settings with ScanOption 1 make the record's SNMPv3 part come from the
    // document, so a save with true would write it to the store.
    ASSERT_TRUE(
        config.LoadFromXML(Parse("<C><Site><Snmpv3Settings><ScanOption>1</ScanOption><UserName>u</UserName>"
                                 "</Snmpv3Settings></Site><ScanRanges><ScanRange From='10.0.0.1' "
                                 "To='10.0.0.2'/></ScanRanges></C>"),
                           false));
    // A known store value to check after the failed save.
    ASSERT_TRUE(mStore.WriteNumber("SNMPv3Option", 0));
    // The trailing slash makes the path a folder inside a plain file.
    EXPECT_FALSE(config.SaveToXML(mFolder / "plain-file/", true));
    EXPECT_NE(config.LastError(), "");
    EXPECT_NE(mLog.Errors().find("ZEMSiteConfig::SaveToXML - "), std::string::npos);
    EXPECT_NE(mLog.Events().find("ZEMSiteConfig::SaveToXML - Failed to save the configuration."),
              std::string::npos);
    // It starts at 9, so a read that left it untouched could not pass as 0.
    uint32_t option = 9;
    ASSERT_TRUE(mStore.ReadNumber("SNMPv3Option", option));
    EXPECT_EQ(option, 0u) << "the store is not written when the file could not be";
}

}  // namespace
