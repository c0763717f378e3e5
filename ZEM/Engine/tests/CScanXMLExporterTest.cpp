/*
 * Checks CScanXMLExporter and the COleDate helpers that it relies on. An export runs Open, then
 * WriteDevice for each index below GetDeviceCount, then Close. One export is compared byte for
 * byte with a golden UTF-16LE document; the others are parsed back or searched as decoded text.
 * WriteDevice reports failure by returning true, while Open and Close return true on success.
 * Write failures are forced in forked children under a file-size limit, and local-time output is
 * pinned by setting TZ.
 */
#include "ZEM/Engine/results/CScanXMLExporter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ZEM/Engine/results/COleDate.h"
#include "common/SWUtf16.h"
#include "common/XmlUtils.h"
#include "platform/tests/TempFolder.h"

namespace {

// Local time is UTC (or the given zone) for the life of the object.
class ScopedTimeZone {
  public:
    // Saves any existing TZ so the destructor can restore it. tzset then makes the C library's
    // local-time conversions use the new zone at once.
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            mOld = old;
            mHadOld = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts TZ back as it was, or removes it if it was unset, and calls tzset again so later code
    // sees the original zone.
    ~ScopedTimeZone() {
        if (mHadOld) {
            setenv("TZ", mOld.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string mOld;
    bool mHadOld = false;
};

// Reads the whole file as raw bytes with no newline translation. A file that cannot be opened
// gives an empty string.
std::string ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A date with an optional hour; the other time fields keep their defaults.
KRSystemTime Day(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0) {
    KRSystemTime time;
    time.Year = year;
    time.Month = month;
    time.Day = day;
    time.Hour = hour;
    return time;
}

// The one device of the hand-written document ScanDocumentOneDevice.xml.
CScanResults OneDeviceScan() {
    CScanResults results;
    results.SiteId = 4711;
    results.Date = 45356.5;  // 5 March 2024 12:00 UTC
    // ScanStart 45356.25 is 06:00 on the scan day, a quarter day after midnight.
    results.ScanStart = 45356.25;
    results.ScanEnd = 0;
    results.ScanType = CScanResults::ScanTypeFull;
    results.IPsScanned = 254;
    results.UsedLocalConfig = 2;

    CKRLuaScannedDevice record;
    // The LCD text carries a CR LF pair, the name carries &, ', < and >, and the location carries
    // ü and double quotes. The golden bytes therefore fix how line breaks, markup characters and
    // non-ASCII text are written.
    record.LCD = "Ready\r\nTray 2 low";
    record.Name = "Tom & Jerry's <MFP>";
    record.Vendor = "Acme-Print";
    record.ProductId = "1.3.6.1.4.1.99999.1";
    record.PrinterKey = "00-11-22-AA-BB-CC:1";
    record.Port = "1";
    record.IPAddress = "10.0.0.5";
    record.MACAddress = "00-11-22-AA-BB-CC";
    record.Location = "B\u00fcro 2 \"Nord\"";
    record.SerialNumber = "SN123";
    record.HostName = "prn5";
    record.FriendlyName = "Front desk";
    record.Firmware = "1.2.3";
    record.FirmwareDate = Day(2023, 7, 15);
    record.LifeCountUnits = 1;
    record.LifeCountUnitType = 2;
    record.ColorCount = 1500;
    record.IsColor = true;
    record.Status = 5;
    record.SleepMode = 0;
    record.SNMPVersion = 2;

    CDeviceSubCounter total;
    total.Type = 13;
    total.Value = 25000;
    record.SubCounters.push_back(total);

    CDeviceConsumable black;
    black.Name = "Black Cartridge";
    black.Type = 1;
    black.LevelType = 1;
    black.Level = 3;
    black.RowIndex = 1;
    black.ColorType = 1;
    CDeviceConsumable waste;
    waste.Name = "Waste";
    waste.Type = 5;
    waste.LevelType = 2;
    waste.Level = 40;
    waste.Status = 11;
    waste.RowIndex = 2;
    waste.ColorType = 0;
    waste.Serial = "W-9";
    waste.PagesOutput = 1234;
    waste.InstallDate = Day(2024, 1, 2, 18);
    record.Consumables = {black, waste};

    CDeviceAlert jam;
    jam.Code = 8;
    jam.Group = 13;
    jam.Severity = 3;
    jam.TrainingLevel = 3;
    CDeviceAlert toner;
    toner.Code = 1101;
    toner.Description = "Toner <K> empty";
    toner.Group = 11;
    toner.Severity = 4;
    toner.TrainingLevel = 2;
    record.Alerts = {jam, toner};

    // Built from the record, so the vendor is upper-cased and the numeric address derived before
    // export.
    CScanDevice device(record);
    device.DATVersion = 17;
    device.ZEMVersion = "2.0.1.7";
    results.Devices.push_back(device);
    return results;
}

// Open, every device, Close, as the upload does it.
bool Export(const CScanResults& results, const std::string& path, bool hide, std::string& errorText) {
    CScanXMLExporter exporter(results);
    if (!exporter.Open(path, hide, errorText)) {
        return false;
    }
    // WriteDevice returns true on failure, so the loop stops at the first device that fails.
    for (int i = 0; i < exporter.GetDeviceCount(); ++i) {
        if (exporter.WriteDevice(i, errorText)) {
            return false;
        }
    }
    // Close finishes the document, and its result is the result of the whole export.
    return exporter.Close(errorText);
}

TEST(CScanXMLExporter, OneDeviceDocumentMatchesTheGoldenBytes) {
    // Local-time text in the document then equals UTC wherever this runs.
    ScopedTimeZone utc("UTC0");
    TempFolder folder;
    std::string error;
    ASSERT_TRUE(Export(OneDeviceScan(), folder / "scan.xml", false, error)) << error;

    const std::string golden =
        ReadBytes(std::string(ZEM_SOURCE_DIR) + "/ZEM/Engine/tests/ScanDocumentOneDevice.xml");
    // Stops here if the golden file could not be read, which would give an empty string.
    ASSERT_FALSE(golden.empty());
    const std::string written = ReadBytes(folder / "scan.xml");
    // The file begins with the little-endian byte-order mark FF FE, then '<' as the two bytes 3C
    // 00.
    ASSERT_EQ(written.substr(0, 4), std::string("\xFF\xFE<\0", 4));
    // The golden file is UTF-8. Converted to UTF-16LE and preceded by the mark, it must equal the
    // written bytes exactly. On a mismatch the written file is shown decoded back to UTF-8.
    const std::string expected = "\xFF\xFE" + Utf16ToBytesLE(Utf8ToUtf16(golden));
    EXPECT_TRUE(written == expected) << "written:\n" << Utf16ToUtf8(BytesLEToUtf16(written.substr(2)));
}

TEST(CScanXMLExporter, EveryDeviceTextIsEscapedSoTheDocumentParses) {
    // nasty holds the five markup characters, a tab, CR LF, the control byte 01, the
    // non-characters U+FFFF and U+FFFE, and non-ASCII text that must pass through unchanged.
    const std::string nasty = "a&b<c>d'e\"f\tg\r\nh\x01i\xEF\xBF\xBFj\xEF\xBF\xBE \u00e9\u4e2d";
    // This is what a parser reads back: entities decoded, and the tab, CR, LF, control byte and
    // each non-character turned into one space. After "j" come two spaces, one from U+FFFE and one
    // literal.
    const std::string clean = "a&b<c>d'e\"f g  h i j  \u00e9\u4e2d";
    // EscapeXML writes &, <, > and ' as entities, but leaves the double quote as it is.
    EXPECT_EQ(CScanXMLExporter::EscapeXML(nasty), "a&amp;b&lt;c&gt;d&apos;e\"f g  h i j  \u00e9\u4e2d");

    CScanResults results;
    CScanDevice device;
    // Every text field of the device gets the same string, and so do the consumable's and alert's
    // fields below.
    for (std::string* text :
         {&device.LCD, &device.Name, &device.Vendor, &device.ProductId, &device.PrinterKey, &device.IPAddress,
          &device.MACAddress, &device.Location, &device.SerialNumber, &device.DeprecatedSerialNumber,
          &device.HostName, &device.FriendlyName, &device.Firmware, &device.ServiceTag, &device.ZEMVersion}) {
        *text = nasty;
    }
    CDeviceConsumable supply;
    supply.Name = nasty;
    supply.Serial = nasty;
    device.Consumables.push_back(supply);
    CDeviceAlert alert;
    alert.Description = nasty;
    device.Alerts.push_back(alert);
    // A second, default device follows to show what an empty device writes.
    results.Devices = {device, CScanDevice()};

    TempFolder folder;
    std::string error;
    ASSERT_TRUE(Export(results, folder / "scan.xml", false, error)) << error;
    pugi::xml_document document;
    ASSERT_TRUE(XmlUtils::LoadDocumentFromFile(document, folder / "scan.xml", error)) << error;

    const pugi::xml_node devices = document.child("ZEMUpload").child("Site").child("Scan").child("Devices");
    const pugi::xml_node first = devices.child("Device");
    for (const char* name :
         {"Name", "Vendor", "ProductId", "PrinterKey", "IPAddress", "MACAddress", "Location", "SerialNumber",
          "DeprecatedSerialNumber", "HostName", "FriendlyName", "Firmware", "ServiceTag", "ZEMVersion"}) {
        EXPECT_EQ(std::string(first.child_value(name)), clean) << name;
    }
    // LCD is written on its own line indented by two tabs, with its closing tag on the next line
    // one tab in, so its value carries that whitespace.
    EXPECT_EQ(std::string(first.child_value("LCD")), "\n\t\t" + clean + "\n\t");
    EXPECT_EQ(std::string(first.child("Consumables").child("Consumable").child_value("Name")), clean);
    EXPECT_EQ(std::string(first.child("Consumables").child("Consumable").child_value("Serial")), clean);
    EXPECT_EQ(std::string(first.child("Alerts").child("Alert").child_value("Description")), clean);

    // A device with nothing to list still carries the three lists, empty.
    const pugi::xml_node second = first.next_sibling("Device");
    ASSERT_TRUE(second);
    for (const char* list : {"SubCounters", "Consumables", "Alerts"}) {
        EXPECT_TRUE(second.child(list)) << list;
        EXPECT_FALSE(second.child(list).first_child()) << list;
    }
    // A default device writes UpTime as 4294967295 and LifeCount as -1, and an unset FirmwareDate
    // as empty text.
    EXPECT_EQ(std::string(second.child_value("UpTime")), "4294967295");
    EXPECT_EQ(std::string(second.child_value("LifeCount")), "-1");
    EXPECT_EQ(std::string(second.child_value("FirmwareDate")), "");
}

TEST(CScanXMLExporter, HiddenAddressesLeaveOnlyTheAddressEmpty) {
    CScanResults results = OneDeviceScan();
    TempFolder folder;
    std::string error;
    ASSERT_TRUE(Export(results, folder / "scan.xml", true, error)) << error;
    // Drops the two-byte mark and decodes UTF-16LE to UTF-8 so plain text can be searched.
    const std::string text = Utf16ToUtf8(BytesLEToUtf16(ReadBytes(folder / "scan.xml").substr(2)));
    // With hide set, the IPAddress element is written empty and the address appears nowhere in the
    // document. The host name and the printer key, which holds the MAC, are still written.
    EXPECT_NE(text.find("\n\t<IPAddress></IPAddress>\n"), std::string::npos);
    EXPECT_EQ(text.find("10.0.0.5"), std::string::npos);
    EXPECT_NE(text.find("\t<HostName>prn5</HostName>\n"), std::string::npos);
    EXPECT_NE(text.find("\t<PrinterKey>00-11-22-AA-BB-CC:1</PrinterKey>\n"), std::string::npos);
}

TEST(CScanXMLExporter, RecordDates) {
    KRSystemTime yearZero = Day(0, 7, 15, 10);
    KRSystemTime withSeconds = Day(2024, 3, 5, 6);
    withSeconds.Minute = 30;
    withSeconds.Second = 45;
    // A valid date becomes its OLE day number with six decimals, counted from 1899-12-30.
    // 2023-07-15 is day 45122, and 06:30:45 adds 23445/86400 = 0.271354 to 45356. Before day 0 the
    // fraction still counts forward within the day, so 1899-12-29 12:00 is -1.5. A default time,
    // year 0 or an impossible date gives empty text.
    const std::pair<KRSystemTime, const char*> dates[] = {
        {KRSystemTime(), ""},
        {yearZero, ""},
        {Day(2023, 7, 15), "45122.000000"},
        {withSeconds, "45356.271354"},
        {Day(1899, 12, 29, 12), "-1.500000"},
        {Day(2023, 2, 29), ""},  // not a date
        {Day(2023, 13, 1), ""},
    };
    for (const auto& [date, text] : dates) {
        EXPECT_EQ(CScanXMLExporter::FormatSystemTime(date), text)
            << date.Year << "-" << date.Month << "-" << date.Day;
    }
}

TEST(CScanXMLExporter, OpenFailsWhenTheFileCannotBeCreated) {
    TempFolder folder;
    const CScanResults results = OneDeviceScan();
    CScanXMLExporter exporter(results);
    std::string error;
    // The parent folder does not exist, so Open fails and its error names the path.
    EXPECT_FALSE(exporter.Open(folder / "missing/scan.xml", false, error));
    EXPECT_NE(error.find("missing/scan.xml"), std::string::npos);
    EXPECT_TRUE(exporter.WriteDevice(0, error));  // nothing open: failure
    // Close without an open file fails too.
    EXPECT_FALSE(exporter.Close(error));
    // The failed Open creates no folder on the way.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

    // The same exporter can be opened again after a failed Open.
    ASSERT_TRUE(exporter.Open(folder / "scan.xml", false, error)) << error;
    EXPECT_TRUE(exporter.WriteDevice(1, error));  // beyond the list
    EXPECT_TRUE(exporter.WriteDevice(-1, error));
    // Index 0 is the one device, so this write succeeds and returns false.
    EXPECT_FALSE(exporter.WriteDevice(0, error));
    EXPECT_TRUE(exporter.Close(error));
}

// Runs the export under a file-size limit in a child process and exits with what failed: 1 Open, 2 the
// device, 4 Close, 8 a first error text that does not name the cause.
void ExportUnderSizeLimit(const CScanResults& results, const std::string& path, rlim_t limit) {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process,
    // so the exporter sees the failure and reports it.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit size{limit, limit};
    // Soft and hard limit alike, in bytes: the file cannot grow beyond this size.
    setrlimit(RLIMIT_FSIZE, &size);
    CScanXMLExporter exporter(results);
    std::string error;
    std::string closeError;
    int failed = 0;
    if (!exporter.Open(path, false, error)) {
        failed = 1;
    } else {
        failed |= exporter.WriteDevice(0, error) ? 2 : 0;
        failed |= exporter.Close(closeError) ? 0 : 4;
    }
    // The error text checked is the first one set, from Open or WriteDevice. Close writes into its
    // own string, so its text is used only when nothing failed before it.
    error = error.empty() ? closeError : error;
    // "File too large" is the system text for EFBIG, so finding it shows the cause reached the
    // error text.
    if (failed != 0 && error.find("File too large") == std::string::npos) {
        failed |= 8;
    }
    // _exit ends the forked child at once, with the failure flags as its exit status and no exit
    // handlers run.
    _exit(failed);
}

TEST(CScanXMLExporter, WriteErrorsFailTheExport) {
    // Forked without a new start of the test, so the child writes into this test's folder and leaves nothing.
    GTEST_FLAG_SET(death_test_style, "fast");
    const CScanResults results = OneDeviceScan();
    TempFolder folder;
    const std::string path = folder / "scan.xml";

    // A probe export measures the file size after the header and after the device, so the limits
    // below can fall between the steps.
    CScanXMLExporter probe(results);
    std::string error;
    ASSERT_TRUE(probe.Open(path, false, error));
    const rlim_t afterHeader = std::filesystem::file_size(path);
    ASSERT_FALSE(probe.WriteDevice(0, error));
    const rlim_t afterDevice = std::filesystem::file_size(path);
    ASSERT_TRUE(probe.Close(error));
    // Close adds the end of the document, so a limit of afterDevice lets the device through but
    // stops Close.
    ASSERT_GT(std::filesystem::file_size(path), afterDevice);

    // 64 bytes cannot hold the header, so Open fails.
    EXPECT_EXIT(ExportUnderSizeLimit(results, path, 64), ::testing::ExitedWithCode(1), "");
    // 100 bytes past the header cannot hold the device, and Close then fails as well.
    EXPECT_EXIT(ExportUnderSizeLimit(results, path, afterHeader + 100), ::testing::ExitedWithCode(2 | 4), "");
    // Exactly the header and the device fit, so only Close fails.
    EXPECT_EXIT(ExportUnderSizeLimit(results, path, afterDevice), ::testing::ExitedWithCode(4), "");
    // 1000 bytes beyond the device leave room for Close, so everything succeeds.
    EXPECT_EXIT(ExportUnderSizeLimit(results, path, afterDevice + 1000), ::testing::ExitedWithCode(0), "");
}

TEST(COleDate, LocalTimeAndItsText) {
    // EST5 is five hours behind UTC, with no summer time.
    ScopedTimeZone eastern("EST5");
    // ToLocal subtracts five hours: 45356.5 - 5/24 = 45356.291667.
    EXPECT_EQ(COleDate::Format(COleDate::ToLocal(45356.5)), "45356.291667");
    // FormatDateTime formats the value as given, with no shift even under EST5. It writes the
    // month name, day and year, then a 12-hour clock with an unpadded hour: midnight is 12 AM,
    // noon 12 PM, and 13:05:09 is 1:05:09 PM.
    const std::pair<double, const char*> texts[] = {
        {45356.0, "Mar 05, 2024 12:00:00 AM"},
        {45356.5, "Mar 05, 2024 12:00:00 PM"},
        {45356.0 + (13 * 3600 + 5 * 60 + 9) / 86400.0, "Mar 05, 2024 1:05:09 PM"},
        {45291.999999, "Jan 01, 2024 12:00:00 AM"},  // rounds to the next second, and day
    };
    for (const auto& [date, text] : texts) {
        EXPECT_EQ(COleDate::FormatDateTime(date), text) << date;
    }
}

}  // namespace
