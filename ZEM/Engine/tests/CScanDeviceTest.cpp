/*
 * Checks CScanDevice in three areas: building a device from an engine scan record, deriving the
 * numeric address and the upper-cased vendor, and the last-scanned list file. WriteLastScanned
 * writes one fixed-size record per device, and ReadLastScannedList reads the whole file back. Most
 * tests build their input either from Listed devices or from hand-made Field bytes, and read it
 * back through ReadAll. The round trip is checked for the address, community and version, and for
 * PrinterKey coming back empty.
 */
#include "ZEM/Engine/results/CScanDevice.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// One 50-byte field of a last-scanned record: the text followed by NUL padding, so Field("2") is
// '2' and 49 NULs. The text must be at most 50 bytes.
std::string Field(const std::string& text) {
    return text + std::string(50 - text.size(), '\0');
}

// Reads a whole last-scanned list from the given bytes through an in-memory stream, as if they
// were the file.
std::vector<CScanDevice> ReadAll(const std::string& bytes) {
    std::istringstream file(bytes);
    return CScanDevice::ReadLastScannedList(file);
}

// A device holding only what a last-scanned record stores. The address goes through SetIPAddress
// so that its numeric form is derived too.
CScanDevice Listed(const std::string& address, const std::string& community, int version) {
    CScanDevice device;
    device.SetIPAddress(address);
    device.Community = community;
    device.SNMPVersion = version;
    return device;
}

TEST(CScanDevice, TakesTheEngineRecordWithAddressValueAndUpperCasedVendor) {
    CKRLuaScannedDevice record;
    record.IPAddress = "192.168.1.20";
    record.Vendor = "Acme-Print";
    record.PrinterKey = "00-11-22-33-44-55:1";
    record.Port = "1";
    record.LifeCount = 77;
    record.FirmwareDate.Year = 2020;
    record.SubCounters.resize(2);
    record.Consumables.resize(1);
    record.Alerts.resize(3);

    CScanDevice device(record);
    EXPECT_EQ(device.IPAddress, "192.168.1.20");
    // The first part of the address lands in the high byte: 192, 168, 1 and 20 are C0, A8, 01 and
    // 14.
    EXPECT_EQ(device.NumericAddress, 0xC0A80114u);
    // Only the vendor is upper-cased; the key, port and counts are copied as given.
    EXPECT_EQ(device.Vendor, "ACME-PRINT");
    EXPECT_EQ(device.PrinterKey, "00-11-22-33-44-55:1");
    EXPECT_EQ(device.Port, "1");
    EXPECT_EQ(device.LifeCount, 77);
    EXPECT_EQ(device.FirmwareDate.Year, 2020);
    EXPECT_EQ(device.SubCounters.size(), 2u);
    EXPECT_EQ(device.Consumables.size(), 1u);
    EXPECT_EQ(device.Alerts.size(), 3u);
    // Fields that the engine record does not carry start at zero.
    EXPECT_EQ(device.SiteId, 0);
    EXPECT_EQ(device.FirstSeen, 0);

    // Assigning a record later keeps what the results stamped.
    device.SiteId = 5;
    device.FirstSeen = 44000;
    // 300 is not a valid part, so this address converts to the failure value 0xFFFFFFFF. That
    // shows assignment derives the numeric address again.
    record.IPAddress = "10.0.0.300";
    device = record;
    EXPECT_EQ(device.SiteId, 5);
    EXPECT_EQ(device.FirstSeen, 44000);
    EXPECT_EQ(device.NumericAddress, 0xFFFFFFFFu);
}

TEST(CScanDevice, NumericAddressFollowsTheStandardConversion) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"10.0.0.1", 0x0A000001u}, {"255.255.255.254", 0xFFFFFFFEu}, {"10.0.0.300", 0xFFFFFFFFu},
        {"", 0xFFFFFFFFu},         {"printer", 0xFFFFFFFFu},         {"10.1", 0x0A000001u},
        {"0.0.0.0", 0x00000000u},
    };
    for (const auto& [text, value] : cases) {
        CScanDevice device;
        device.SetIPAddress(text);
        EXPECT_EQ(device.NumericAddress, value) << text;
        // The text is kept as given even when it does not convert.
        EXPECT_EQ(device.IPAddress, text);
    }
}

TEST(CScanDevice, VendorIsUpperCasedByTheWesternCodePageRules) {
    // Mapping is per character: é becomes É, and ÿ, š, œ and ž become Ÿ, Š, Œ and Ž. A character
    // that has no place in the code page keeps its bytes, and the letters beside it are still
    // upper-cased.
    const std::pair<const char*, const char*> cases[] = {
        {"Acme-Print", "ACME-PRINT"},
        {"soci\u00e9t\u00e9 g\u00e9n\u00e9rale", "SOCI\u00c9T\u00c9 G\u00c9N\u00c9RALE"},
        {"stra\u00dfe \u00f7 \u00b5", "STRA\u00dfE \u00f7 \u00b5"},  // no upper case in the code page
        {"\u00ff \u0161 \u0153 \u017e", "\u0178 \u0160 \u0152 \u017d"},
        {"\u03c9mega \u4e2d", "\u03c9MEGA \u4e2d"},  // outside the code page: kept as it is, never lost
    };
    for (const auto& [vendor, upper] : cases) {
        EXPECT_EQ(CScanDevice::UpperCaseVendor(vendor), upper) << vendor;
    }
}

TEST(CScanDevice, LastScannedRecordIsThreeFixedFields) {
    std::ostringstream file;
    // Each record is the address, the community and the version as decimal text, each padded to 50
    // bytes. Two records therefore make 300 bytes, and a version of -1 is written as "-1".
    ASSERT_TRUE(Listed("10.0.0.5", "public", 2).WriteLastScanned(file));
    ASSERT_TRUE(Listed("10.0.0.6", "", -1).WriteLastScanned(file));
    EXPECT_EQ(file.str(),
              Field("10.0.0.5") + Field("public") + Field("2") + Field("10.0.0.6") + Field("") + Field("-1"));
}

TEST(CScanDevice, LastScannedRoundTripKeepsAddressCommunityAndVersion) {
    const std::string longCommunity(60, 'c');
    const CScanDevice written[] = {
        Listed("10.0.0.5", "public", 1),
        Listed("10.0.0.6", "caf\u00e9-\u00ff", 2),     // one byte per character
        Listed("10.0.0.7", "\u4e2d\u6587-\u00e9", 3),  // no byte form: kept whole anyway
        Listed("10.0.0.8", longCommunity, 2),
    };
    std::ostringstream file;
    for (const CScanDevice& device : written) {
        ASSERT_TRUE(device.WriteLastScanned(file));
    }
    // Four records of 150 bytes each; the 60-character community is cut to fit its field.
    ASSERT_EQ(file.str().size(), 4 * CScanDevice::kLastScannedRecord);
    // Offset 200 is the second record's community field. Here é and ÿ are written as the single
    // bytes E9 and FF, followed by the padding NUL.
    EXPECT_EQ(file.str().substr(150 + 50, 7), "caf\xE9-\xFF" + std::string(1, '\0'));

    const std::vector<CScanDevice> read = ReadAll(file.str());
    ASSERT_EQ(read.size(), 4u);
    // The first three records come back exactly. The numeric address is derived again on reading,
    // and PrinterKey, which the record does not hold, is empty.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].IPAddress, written[i].IPAddress);
        EXPECT_EQ(read[i].NumericAddress, written[i].NumericAddress);
        EXPECT_EQ(read[i].Community, written[i].Community);
        EXPECT_EQ(read[i].SNMPVersion, written[i].SNMPVersion);
        EXPECT_TRUE(read[i].PrinterKey.empty());
    }
    // 60 characters come back as 50; the field then has no NUL and the next field is still read apart.
    EXPECT_EQ(read[3].Community, longCommunity.substr(0, 50));
    EXPECT_EQ(read[3].SNMPVersion, 2);
}

TEST(CScanDevice, LastScannedReaderSkipsEmptyAddressesAndBuildsAShortLastRecord) {
    // An empty file gives an empty list.
    EXPECT_TRUE(ReadAll("").empty());

    const std::string whole = Field("10.0.0.5") + Field("community-string") + Field("1");
    const std::string noAddress = Field("") + Field("private") + Field("2");
    // Three parts: a whole record; a record with an empty address, which is skipped; and the first
    // 60 bytes of a record, which is read as far as it goes.
    std::vector<CScanDevice> read = ReadAll(whole + noAddress + whole.substr(0, 60));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].Community, "community-string");
    EXPECT_EQ(read[1].IPAddress, "10.0.0.5");
    EXPECT_EQ(read[1].Community, "community-");  // the ten bytes present of the second field
    // The version field is absent, so it reads as 0.
    EXPECT_EQ(read[1].SNMPVersion, 0);

    // Twenty bytes hold only part of the address field. Its NUL padding ends the address, and the
    // rest of the device is empty.
    read = ReadAll(whole.substr(0, 20));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].IPAddress, "10.0.0.5");
    EXPECT_EQ(read[0].NumericAddress, 0x0A000005u);
    EXPECT_EQ(read[0].Community, "");
}

TEST(CScanDevice, LastScannedVersionFieldIsReadAsALeadingDecimal) {
    // The version text skips leading spaces and tabs, takes an optional sign and stops at the
    // first non-digit. It gives 0 when no digit leads, and a value too large for an int is clamped
    // to INT32_MAX.
    const std::pair<std::string, int> cases[] = {
        {"2", 2}, {"  3", 3}, {"\t1x", 1}, {"x1", 0},
        {"", 0},  {"-4", -4}, {"+2", 2},   {"99999999999", INT32_MAX},
    };
    for (const auto& [text, version] : cases) {
        const std::vector<CScanDevice> read = ReadAll(Field("10.0.0.1") + Field("public") + Field(text));
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].SNMPVersion, version) << text;
    }
}

TEST(CScanDevice, LastScannedWriteReportsAFailedStream) {
    std::ostringstream file;
    // A stream already in a failed state makes the write report false.
    file.setstate(std::ios::badbit);
    EXPECT_FALSE(Listed("10.0.0.5", "public", 1).WriteLastScanned(file));
}

}  // namespace
