/*
 * Writes one scan as a UTF-16LE XML document for the server. Open truncates the file and writes
 * the header in two pieces: a byte-order mark, the XML declaration and the site id, then the scan
 * header and the opening Devices tag. Each WriteDevice appends one Device element built by
 * mstrDevice, and Close appends the closing tags. Text is built in UTF-8 by ElementText, converted
 * with Utf8ToUtf16, and written by mblnWrite as little-endian bytes with a flush after each piece.
 * Once a write fails, every later write is refused.
 */
#include "ZEM/Engine/results/CScanXMLExporter.h"

#include <cerrno>
#include <cstring>

#include "ZEM/Engine/results/COleDate.h"
#include "ZEM/Engine/results/CTranslateEnums.h"
#include "common/SWUtf16.h"
#include "common/XmlUtils.h"

namespace {

// Builds the UTF-8 text of elements; every text value is escaped, numbers are written as they are.
class ElementText {
  public:
    // Unescaped and unindented; callers pass only fixed markup or text they have already escaped.
    void Line(std::string_view text) {
        mText += text;
        mText += '\n';
    }
    // One element on its own line (or without line end), opened by `depth` TABs.
    void Raw(int depth, const char* name, const std::string& value, bool lineEnd = true) {
        // Indentation is TAB characters, one per depth level.
        mText.append(static_cast<size_t>(depth), '\t');
        mText += XmlUtils::Element(name, value);
        if (lineEnd) {
            mText += '\n';
        }
    }
    void Text(int depth, const char* name, std::string_view value, bool lineEnd = true) {
        // Text escapes its value, while Raw writes its value unescaped and is used for numbers and
        // formatted dates.
        Raw(depth, name, CScanXMLExporter::EscapeXML(value), lineEnd);
    }
    void Int(int depth, const char* name, int64_t value, bool lineEnd = true) {
        Raw(depth, name, std::to_string(value), lineEnd);
    }
    const std::string& Str() const { return mText; }

  private:
    std::string mText;
};

}  // namespace

std::string CScanXMLExporter::FormatSystemTime(const KRSystemTime& time) {
    double date = 0;
    // A zero year means no date, so the element is written empty.
    if (time.Year == 0 || !COleDate::FromSystemTime(time, date)) {
        return std::string();
    }
    return COleDate::Format(date);
}

bool CScanXMLExporter::Open(const std::string& path, bool hideAddresses, std::string& errorText) {
    mblnHideAddresses = hideAddresses;
    mstrPath = path;
    // Reopening drops a previous file without its closing tags.
    if (mFile.is_open()) {
        mFile.close();
    }
    // Clears failure flags left by an earlier file, so the `!mFile` check in mblnWrite sees only
    // this document.
    mFile.clear();
    // Binary, so no line-end translation touches the UTF-16 bytes; truncation replaces any earlier
    // document at the path.
    mFile.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!mFile.is_open()) {
        errorText = "Could not create the scan document " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!mblnWriteHeader(errorText)) {
        // The truncated file stays on disk but is closed, so WriteDevice and Close report it as
        // not open.
        mFile.close();
        return false;
    }
    return true;
}

bool CScanXMLExporter::mblnWriteHeader(std::string& errorText) {
    ElementText site;
    site.Line("<?xml version = '1.0' encoding = 'UTF-16'?>");
    site.Line("<ZEMUpload>");
    site.Line("<Site>");
    site.Int(0, "SiteId", mResults.SiteId);
    // The byte-order mark goes only in front of the first piece, and this piece is flushed before
    // the scan header is built.
    if (!mblnWrite(u"\uFEFF" + Utf8ToUtf16(site.Str()), errorText)) {
        return false;
    }
    ElementText scan;
    scan.Line("<Scan>");
    // The three scan dates go in unescaped through Raw; only DateFormatted is escaped.
    scan.Raw(0, "Date", COleDate::Format(mResults.Date));
    scan.Raw(0, "ScanStart", COleDate::Format(mResults.ScanStart));
    scan.Raw(0, "ScanEnd", COleDate::Format(mResults.ScanEnd));
    scan.Int(0, "ScanType", mResults.ScanType);
    scan.Int(0, "IPsScanned", mResults.IPsScanned);
    // Any non-zero value is written as 1.
    scan.Int(0, "UsedLocalConfig", mResults.UsedLocalConfig != 0 ? 1 : 0);
    // The date is converted to local time for display, while the Date element above stays in the
    // stored value.
    scan.Text(0, "DateFormatted", COleDate::FormatDateTime(COleDate::ToLocal(mResults.Date)));
    scan.Line("<Devices>");
    return mblnWrite(Utf8ToUtf16(scan.Str()), errorText);
}

bool CScanXMLExporter::WriteDevice(int index, std::string& errorText) {
    // True here is failure, as the base class defines it, so a caller stops writing.
    if (!mFile.is_open()) {
        errorText = "The scan document is not open.";
        return true;
    }
    // Valid indices run from 0 to count - 1; with 3 devices, index 3 fails.
    if (index < 0 || index >= GetDeviceCount()) {
        errorText = "There is no device " + std::to_string(index) + " in the scan results.";
        return true;
    }
    // Negated because mblnWrite returns true on success, while WriteDevice returns true on
    // failure.
    return !mblnWrite(Utf8ToUtf16(mstrDevice(mResults.Devices[static_cast<size_t>(index)])), errorText);
}

std::string CScanXMLExporter::mstrDevice(const CScanDevice& device) const {
    ElementText out;
    out.Line("<Device>");
    out.Int(1, "UpTime", device.UpTime);
    // The LCD text sits on its own line between its tags, indented two TABs.
    out.Line("\t<LCD>");
    out.Line("\t\t" + EscapeXML(device.LCD));
    out.Line("\t</LCD>");
    out.Text(1, "Name", device.Name);
    out.Text(1, "Vendor", device.Vendor);
    out.Text(1, "ProductId", device.ProductId);
    out.Text(1, "PrinterKey", device.PrinterKey);
    // With hidden addresses the IPAddress element is still written but empty; the MAC address is
    // not hidden.
    out.Text(1, "IPAddress", mblnHideAddresses ? std::string() : device.IPAddress);
    out.Text(1, "MACAddress", device.MACAddress);
    out.Text(1, "Location", device.Location);
    out.Text(1, "SerialNumber", device.SerialNumber);
    out.Text(1, "DeprecatedSerialNumber", device.DeprecatedSerialNumber);
    out.Text(1, "HostName", device.HostName);
    out.Text(1, "FriendlyName", device.FriendlyName);
    out.Text(1, "Firmware", device.Firmware);
    out.Raw(1, "FirmwareDate", FormatSystemTime(device.FirmwareDate));
    out.Int(1, "LifeCount", device.LifeCount);
    out.Int(1, "LifeCountUnits", device.LifeCountUnits);
    out.Int(1, "LifeCountUnitType", device.LifeCountUnitType);
    out.Int(1, "ColorCount", device.ColorCount);
    out.Int(1, "IsColor", device.IsColor ? 1 : 0);
    out.Int(1, "Status", device.Status);
    // Status is a bit set, so the description can name several conditions or be empty.
    out.Text(1, "StatusDesc", CTranslateEnums::mstrDeviceStatus(static_cast<int>(device.Status)));
    out.Int(1, "SleepMode", device.SleepMode);
    out.Text(1, "ServiceTag", device.ServiceTag);
    out.Int(1, "SNMPVersion", device.SNMPVersion);
    out.Int(1, "DATVersion", device.DATVersion);
    out.Text(1, "ZEMVersion", device.ZEMVersion);

    out.Line("\t<SubCounters>");
    for (const CDeviceSubCounter& counter : device.SubCounters) {
        out.Line("\t\t<SubCounter>");
        out.Int(3, "Type", counter.Type);
        out.Text(3, "TypeDesc", CTranslateEnums::mstrSubCounterType(counter.Type));
        out.Int(3, "Value", counter.Value);
        out.Line("\t\t</SubCounter>");
    }
    out.Line("\t</SubCounters>");

    out.Line("\t<Consumables>");
    for (const CDeviceConsumable& supply : device.Consumables) {
        out.Line("\t\t<Consumable>");
        out.Int(3, "Type", supply.Type);
        out.Text(3, "TypeDesc", CTranslateEnums::mstrConsumableType(supply.Type));
        out.Text(3, "Name", supply.Name);
        out.Int(3, "LevelType", supply.LevelType);
        out.Text(3, "LevelTypeDesc", CTranslateEnums::mstrLevelType(supply.LevelType));
        out.Int(3, "Level", supply.Level);
        // The level has its own text only when the level type is 1, which is the enumerated type;
        // otherwise Level is a plain number.
        if (supply.LevelType == 1) {
            out.Text(3, "LevelDesc", CTranslateEnums::mstrLevel(supply.Level));
        }
        out.Int(3, "Status", supply.Status);
        out.Text(3, "StatusDesc", CTranslateEnums::mstrConsumableStatus(supply.Status));
        out.Int(3, "RowIndex", supply.RowIndex);
        out.Int(3, "ColorType", supply.ColorType);
        // Serial and PagesOutput end without a line end, so one line holds Serial, PagesOutput and
        // InstallDate, each opened by three TABs.
        out.Text(3, "Serial", supply.Serial, false);
        out.Int(3, "PagesOutput", supply.PagesOutput, false);
        out.Raw(3, "InstallDate", FormatSystemTime(supply.InstallDate));
        out.Line("\t\t</Consumable>");
    }
    out.Line("\t</Consumables>");

    out.Line("\t<Alerts>");
    for (const CDeviceAlert& alert : device.Alerts) {
        out.Line("\t\t<Alert>");
        out.Int(3, "Code", alert.Code);
        out.Text(3, "Description",
                 alert.Description.empty() ? CTranslateEnums::mstrAlertCode(alert.Code) : alert.Description);
        out.Int(3, "Group", alert.Group);
        out.Text(3, "GroupDesc", CTranslateEnums::mstrAlertGroup(alert.Group));
        out.Int(3, "Severity", alert.Severity);
        out.Text(3, "SeverityDesc", CTranslateEnums::mstrAlertSeverity(alert.Severity));
        out.Int(3, "TrainingLevel", alert.TrainingLevel);
        out.Text(3, "TrainingLevelDesc", CTranslateEnums::mstrTrainingLevel(alert.TrainingLevel));
        out.Line("\t\t</Alert>");
    }
    out.Line("\t</Alerts>");
    out.Line("</Device>");
    return out.Str();
}

bool CScanXMLExporter::Close(std::string& errorText) {
    if (!mFile.is_open()) {
        errorText = "The scan document is not open.";
        return false;
    }
    // The closing tags are written even when no device was written, so an empty scan still gives a
    // complete document.
    bool written = mblnWrite(u"</Devices>\n</Scan>\n</Site>\n</ZEMUpload>\n", errorText);
    // The file is closed even after a failed write, so no handle stays open.
    mFile.close();
    // close() can fail when it flushes; this overrides the result only when the writes succeeded,
    // so the first error text is kept.
    if (written && mFile.fail()) {
        errorText = "Could not close the scan document " + mstrPath + ": " + std::strerror(errno);
        written = false;
    }
    return written;
}

bool CScanXMLExporter::mblnWrite(std::u16string_view text, std::string& errorText) {
    // A stream already in a failed state refuses every later write, so one failure ends the
    // document.
    if (!mFile) {
        errorText = "Could not write the scan document " + mstrPath + ": an earlier write failed";
        return false;
    }
    const std::string bytes = Utf16ToBytesLE(text);
    // errno is reset so a stale value is never reported; when the write leaves errno at 0, the
    // text falls back to "write error".
    errno = 0;
    mFile.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush after each piece means a document cut short ends after a whole piece.
    mFile.flush();
    if (!mFile) {
        errorText = "Could not write the scan document " + mstrPath + ": " +
                    (errno != 0 ? std::strerror(errno) : "write error");
        return false;
    }
    return true;
}
