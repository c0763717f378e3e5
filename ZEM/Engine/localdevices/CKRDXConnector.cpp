/*
 * Reads the local printers from the desktop product's database and turns each one that has pages
 * into a CScanDevice. DoScan parses the filter into mPatterns, takes the KR6 reader or else the
 * KR5 one, connects, runs the printer query within mLimits and walks the rows through
 * mProcessSingleRecord. That method reads each column with variant-like conversions, derives the
 * life and colour counts, the IP address and the MAC, and keeps the device in mDevices when its
 * port passes the filter. The first call failure stops the walk and is logged once, after the
 * database is closed.
 */
#include "ZEM/Engine/localdevices/CKRDXConnector.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "ZEM/Engine/cycle/CSiteAgent.h"
#include "ZEM/Engine/localdevices/CKR5DBConnection.h"
#include "ZEM/Engine/localdevices/CKR6DBConnection.h"
#include "ZEM/Engine/localdevices/CKRChildDataObject.h"
#include "common/SWProgramLog.h"
#include "common/SWText.h"

namespace {

// A row with this ConnectionType gets its address from Port and may get a MAC from Host.
constexpr int32_t kNetworkConnection = 2;  // ConnectionType of a printer reached over the network
// The value connectionType keeps when its column is NULL or is no number.
constexpr int32_t kNullConnectionType = 1;

// Page-counter types (Print Mono, Print Color, Copier Mono, Copier Color, Fax Print).
constexpr int32_t kPrintMono = 1;
// The types under which sub-counters are stored; mProcessSingleRecord pairs them with the row's
// five count columns in this order.
constexpr int32_t kPrintColor = 2;
constexpr int32_t kCopyMono = 3;
constexpr int32_t kCopyColor = 4;
constexpr int32_t kFaxMono = 5;

// Context of the COM-error lines that DoScan writes.
constexpr const char* kDoScan = "CKRDXConnector::DoScan";

// Saturates instead of wrapping: 3,000,000,000 gives 2,147,483,647 and -3,000,000,000 gives
// -2,147,483,648.
int32_t Clamp32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// Returns false for NaN and infinities. Rounding comes before the range check, and the range is
// tested on the double so an out-of-range value is never cast. Under the default rounding mode,
// 2.5 gives 2, 3.5 gives 4, and 1e10 gives 2,147,483,647.
bool RealToInt32(double real, int32_t& number) {
    if (!std::isfinite(real)) {
        return false;
    }
    const double rounded = std::nearbyint(real);  // to even, as a variant conversion rounds
    number = rounded >= 2147483647.0    ? std::numeric_limits<int32_t>::max()
             : rounded <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                        : static_cast<int32_t>(rounded);
    return true;
}

// A text that is wholly a decimal number, blanks at its ends aside: an optional sign, then digits with an
// optional fraction. Hexadecimal ("0x10"), exponents ("1e3"), "inf" and "nan" are no numbers here.
bool DecimalNumber(const std::string& text, double& number) {
    // Trimmed once; begin, end and digitsBegin all point into this copy.
    const std::string trimmed = SWTrim(text);
    const char* begin = trimmed.c_str();
    const char* end = begin + trimmed.size();
    // Skips one sign. An empty text takes the digit-count exit below before *begin is ever read.
    const char* digitsBegin = begin + (begin != end && (*begin == '+' || *begin == '-') ? 1 : 0);
    size_t digits = 0;
    const char* at = digitsBegin;
    // Accepts digits and at most one point: "1.2.3" fails at the second point, and "-" or "."
    // alone fails on the digit count.
    for (bool fraction = false; at != end; ++at) {
        if (std::isdigit(static_cast<unsigned char>(*at))) {
            ++digits;
        } else if (*at == '.' && !fraction) {
            fraction = true;
        } else {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    // from_chars takes no '+' and reads the point whatever the locale says.
    const auto parsed =
        std::from_chars(*begin == '+' ? digitsBegin : begin, end, number, std::chars_format::fixed);
    return parsed.ec == std::errc() && parsed.ptr == end;
}

// A value of any type as a 32-bit number, held to the 32-bit range; false when it is no number.
bool ToInt32(const KRFieldValue& value, int32_t& number) {
    double real = 0;
    switch (value.kind) {
        case KRFieldValue::Kind::Integer:
            number = Clamp32(value.integer);
            return true;
        case KRFieldValue::Kind::Real:
            return RealToInt32(value.real, number);
        case KRFieldValue::Kind::Text:
            return DecimalNumber(value.text, real) && RealToInt32(real, number);
        default:
            return false;
    }
}

// A flag is true when not 0, as a variant turns into a boolean: a text is a number as above or one of the
// words "True" and "False" in any case; false when the value is neither.
bool ToFlag(const KRFieldValue& value, bool& flag) {
    double real = 0;
    switch (value.kind) {
        case KRFieldValue::Kind::Integer:
            flag = value.integer != 0;
            return true;
        case KRFieldValue::Kind::Real:
            real = value.real;
            break;
        case KRFieldValue::Kind::Text: {
            const std::string word = SWLower(SWTrim(value.text));
            if (word == "true" || word == "false") {
                flag = word == "true";
                return true;
            }
            // DecimalNumber trims the text itself, so the untrimmed text is passed.
            if (!DecimalNumber(value.text, real)) {
                return false;
            }
            break;
        }
        default:
            return false;
    }
    if (std::isnan(real)) {
        return false;
    }
    flag = real != 0;
    return true;
}

// Reals keep 15 significant digits: 0.1 gives "0.1" and 1e20 gives "1e+20". Blobs are taken as
// their bytes; NULL and any other kind give an empty text.
std::string ToText(const KRFieldValue& value) {
    switch (value.kind) {
        case KRFieldValue::Kind::Integer:
            return std::to_string(value.integer);
        case KRFieldValue::Kind::Real: {
            char text[32];
            std::snprintf(text, sizeof text, "%.15g", value.real);
            return text;
        }
        case KRFieldValue::Kind::Text:
        case KRFieldValue::Kind::Blob:
            return value.text;
        default:
            return std::string();
    }
}

// One printer row as read; each column falls back to its NULL value.
struct PrinterRow {
    // These defaults are what a NULL or unconvertible column leaves: empty texts,
    // kNullConnectionType, no colour and zero counts.
    std::string printerKey, assetNumber, model, host, port, location;
    int32_t connectionType = kNullConnectionType;
    bool colorDevice = false;
    int32_t printMono = 0, printColor = 0, copyMono = 0, copyColor = 0, faxMono = 0;
};

// Reads a row's columns one by one into PrinterRow fields. The first GetField that fails is kept
// in mResult and every later read is skipped, so Result reports that first failure. A value that
// reads but does not convert leaves the field's default.
class RowReader {
  public:
    // Texts come cut to the query's limit by the data object that read them.
    explicit RowReader(const IKRRecordset& records) : mRecords(records) {}

    void Text(const char* column, std::string& text) {
        KRFieldValue value;
        if (mblnRead(column, value)) {
            text = ToText(value);
        }
    }
    void Flag(const char* column, bool& flag) {
        KRFieldValue value;
        bool converted = false;
        if (mblnRead(column, value) && ToFlag(value, converted)) {
            flag = converted;
        }
    }
    void Number(const char* column, int32_t& number) {
        KRFieldValue value;
        int32_t converted = 0;
        if (mblnRead(column, value) && ToInt32(value, converted)) {
            number = converted;
        }
    }
    const KRDataResult& Result() const { return mResult; }

  private:
    bool mblnRead(const char* column, KRFieldValue& value) {
        if (!mResult.IsOk()) {
            return false;
        }
        mResult = mRecords.GetField(column, value);
        return mResult.IsOk();
    }

    const IKRRecordset& mRecords;
    KRDataResult mResult;
};

// Only the form XX-XX-XX-XX-XX-XX of hex digits is a MAC address; a host name may hold a "-" too.
bool IsMacAddress(const std::string& text) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool ok = i % 3 == 2 ? text[i] == '-' : std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        if (!ok) {
            return false;
        }
    }
    return true;
}

// True for an empty end; a text shorter than end is false before compare runs.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void LogCallFailure(const KRDataResult& failure) {
    CSiteAgent::LogComError(kDoScan, failure.code, failure.description, failure.source);
}

}  // namespace

// An empty factory makes DoScan build the child-process factory from mLimits on each scan.
CKRDXConnector::CKRDXConnector(KRDataObjectFactory factory, std::string objectsFolder)
    : mFactory(std::move(factory)), mstrObjectsFolder(std::move(objectsFolder)) {}

bool CKRDXConnector::DoScan(const std::string& filter) {
    // Stays true when no version is installed, because that case is only logged.
    bool result = true;
    try {
        ParseLocalFilter(filter);
        // The database is another account's file: read in a process of its own, which the limits end.
        const KRDataObjectFactory factory = mFactory ? mFactory : CKRChildDataObject::Factory(mLimits);
        std::unique_ptr<CKRDBConnection> reader =
            std::make_unique<CKR6DBConnection>(factory, mstrObjectsFolder);
        // IsInstalled makes a data object and drops it again. KR6 is preferred, and KR5 is tried
        // only when KR6 gives none.
        if (!reader->IsInstalled()) {
            LogEvent("%s", LOGLEVEL_PROGRESS, "CKRDXConnector::DoScan - KR6 not installed. Try KR5 layer.");
            reader = std::make_unique<CKR5DBConnection>(factory, mstrObjectsFolder);
            if (!reader->IsInstalled()) {
                LogEvent("%s", LOGLEVEL_PROGRESS,
                         "CKRDXConnector::DoScan - KR5 not installed. No local data can be uploaded.");
                reader.reset();
            }
        }
        // A failed connect fails the scan without a call failure; the connection's own log says
        // why.
        if (reader && !reader->DBConnect()) {
            LogEvent("%s", LOGLEVEL_PROGRESS,
                     "CKRDXConnector::DoScan - Unable to connect to Korvane database.");
            result = false;
        } else if (reader) {
            std::unique_ptr<IKRRecordset> records;
            KRDataResult failure;
            if (reader->GetDevices(records, failure, mLimits)) {
                LogEvent(
                    "CKRDXConnector::DoScan - Found records for %ld devices. "
                    "Checking if they are valid printers.",
                    LOGLEVEL_PROGRESS, records->RecordCount());
                // Stops at the first failed field read or MoveNext; rows before it are already in
                // mDevices. The recordset is closed in every case, and its close result is not
                // used.
                while (failure.IsOk() && !records->IsEOF()) {
                    failure = mProcessSingleRecord(*records);
                    if (failure.IsOk()) {
                        failure = records->MoveNext();
                    }
                }
                records->Close();
            } else if (failure.IsOk()) {
                result = false;  // the query failed with an error line of its own
            }
            // Disconnects whatever happened above. A failed close is reported only when nothing
            // failed earlier, so the first cause is the one logged.
            const KRDataResult closed = reader->DBDisconnect();
            if (failure.IsOk() && !closed.IsOk()) {
                failure = closed;
            }
            if (!failure.IsOk()) {
                LogCallFailure(failure);
                result = false;
            }
        }
    } catch (const std::exception& error) {
        // Any exception from the steps above is logged with its text as a COM error and fails the
        // scan.
        LogCallFailure(KRDataResult::Failed(0x8007000Eu, error.what(), kDoScan));
        result = false;
    }
    // The finish line is written only for a successful scan, including one with no version
    // installed.
    if (result) {
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "CKRDXConnector::DoScan - Finished recording meter reads for local devices.");
    }
    return result;
}

// Returns a failure only when a field could not be read, which stops DoScan's walk. Rows that are
// skipped or fail to build still return Ok, so the walk goes on.
KRDataResult CKRDXConnector::mProcessSingleRecord(const IKRRecordset& records) {
    PrinterRow row;
    RowReader read(records);
    read.Text("PrinterKey", row.printerKey);
    read.Text("AssetNumber", row.assetNumber);
    read.Number("ConnectionType", row.connectionType);
    read.Flag("ColorDevice", row.colorDevice);
    read.Text("ManufacturerModel", row.model);
    read.Text("Host", row.host);
    read.Text("Port", row.port);
    read.Text("Location", row.location);
    read.Number("PrintMonoCount", row.printMono);
    read.Number("PrintColorCount", row.printColor);
    read.Number("CopyMonoCount", row.copyMono);
    read.Number("CopyColorCount", row.copyColor);
    read.Number("FaxMonoCount", row.faxMono);
    if (!read.Result().IsOk()) {
        return read.Result();
    }

    // Summed in 64 bits: five 32-bit counts cannot overflow it, and the document's fields take the clamp.
    const int64_t colour = int64_t{row.printColor} + row.copyColor;
    const int64_t total = colour + row.printMono + row.copyMono + row.faxMono;
    // Rows whose counts total no pages are skipped.
    if (total <= 0) {
        return KRDataResult::Ok();
    }
    std::string address;
    std::string mac;
    if (row.connectionType == kNetworkConnection) {
        address = row.port.substr(0, row.port.find(':'));
        // Blanks around the MAC are the product's padding, not part of it.
        const std::string host = SWTrim(row.host);
        if (IsMacAddress(host)) {
            mac = host;
        }
    }
    // A row with neither a printer key nor a MAC is skipped.
    if (row.printerKey.empty() && mac.empty()) {
        return KRDataResult::Ok();
    }

    CScanDevice device;
    try {
        // Each field is set only from a non-empty value, so empty columns leave CScanDevice's own
        // defaults.
        if (!mac.empty()) {
            device.MACAddress = mac;
        }
        if (!row.printerKey.empty()) {
            device.PrinterKey = row.printerKey;
        }
        if (!address.empty()) {
            device.SetIPAddress(address);
        }
        if (!row.model.empty()) {
            device.Name = row.model;
        }
        if (!row.assetNumber.empty()) {
            device.SerialNumber = row.assetNumber;
        }
        // An empty Location falls back to the untrimmed Host only for rows not on the network;
        // network rows keep the default.
        if (!row.location.empty()) {
            device.Location = row.location;
        } else if (row.connectionType != kNetworkConnection) {
            device.Location = row.host;
        }
        // The 64-bit sums are held to 32 bits here; for example, a total of 2,147,483,648 becomes
        // 2,147,483,647.
        device.LifeCount = Clamp32(total);
        device.ColorCount = Clamp32(colour);
        device.Community = "public";
        device.IsColor = row.colorDevice;
        device.LCD.clear();
        device.SNMPVersion = 1;
        device.Status = 0;
        device.Vendor = "Unknown";
    } catch (const std::exception&) {
        LogError(
            "CKRDXConnector::mProcessSingleRecord - "
            "An exception occured while retrieving the meter reads for %s",
            row.model.c_str());
        return KRDataResult::Ok();
    }
    try {
        // Only positive counts become sub-counters, added in the order of the type constants.
        const std::pair<int32_t, int32_t> counts[] = {{kPrintMono, row.printMono},
                                                      {kPrintColor, row.printColor},
                                                      {kCopyMono, row.copyMono},
                                                      {kCopyColor, row.copyColor},
                                                      {kFaxMono, row.faxMono}};
        for (const auto& [type, count] : counts) {
            if (count > 0) {
                CDeviceSubCounter counter;
                counter.Type = type;
                counter.Value = count;
                device.SubCounters.push_back(counter);
            }
        }
    } catch (const std::exception&) {
        LogError(
            "CKRDXConnector::mProcessSingleRecord - "
            "An exception occured while retrieving the sub-counters for %s",
            row.model.c_str());
        return KRDataResult::Ok();
    }
    // hasAddress is true only for network rows whose Port gave a non-empty address.
    if (mblnMatchesLocalFilter(!address.empty(), row.port)) {
        mDevices.push_back(std::move(device));
    }
    return KRDataResult::Ok();
}

// Splits the filter on commas; empty pieces are skipped, and the rest are trimmed and upper-cased.
// A leading "*" makes a suffix pattern, a trailing one a prefix pattern, both a contains pattern,
// and neither an exact one. For example, "*USB*, LPT1, ip" gives contains USB, exact LPT1 and
// exact IP. A "*" piece drops every pattern and stops, so everything matches.
void CKRDXConnector::ParseLocalFilter(const std::string& filter) {
    mPatterns.clear();
    size_t begin = 0;
    // Uses <= so the piece after the last comma is still read; begin passes the size only after
    // that piece. An empty filter leaves no pattern.
    while (begin <= filter.size()) {
        size_t end = filter.find(',', begin);
        if (end == std::string::npos) {
            end = filter.size();
        }
        const std::string raw = filter.substr(begin, end - begin);
        begin = end + 1;
        // A piece of blanks only is not skipped here; it becomes an exact pattern with empty text.
        if (raw.empty()) {
            continue;
        }
        std::string piece = SWTrim(raw);
        if (piece == "*") {
            mPatterns.clear();
            return;
        }
        const bool leading = !piece.empty() && piece.front() == '*';
        if (leading) {
            piece.erase(0, 1);
        }
        const bool trailing = !piece.empty() && piece.back() == '*';
        if (trailing) {
            piece.pop_back();
        }
        const int kind = leading && trailing ? kContains : leading ? kSuffix : trailing ? kPrefix : kExact;
        mPatterns.push_back({SWUpper(piece), kind});
    }
}

// With no pattern, every row matches. Patterns are tried in their given order and the first one
// that decides wins. An exact IP accepts any row with an address and an exact NOIP rejects it, so
// "NOIP,*USB*" rejects a networked USB port before USB is compared. Rows without an address
// compare IP and NOIP against the port text.
bool CKRDXConnector::mblnMatchesLocalFilter(bool hasAddress, const std::string& port) const {
    if (mPatterns.empty()) {
        return true;
    }
    const std::string upper = SWUpper(port);
    for (const Pattern& pattern : mPatterns) {
        switch (pattern.kind) {
            case kExact:
                if (hasAddress && pattern.text == "IP") {
                    return true;
                }
                if (hasAddress && pattern.text == "NOIP") {
                    return false;
                }
                if (upper == pattern.text) {
                    return true;
                }
                break;
            case kPrefix:
                // A port shorter than the pattern never matches.
                if (upper.compare(0, pattern.text.size(), pattern.text) == 0) {
                    return true;
                }
                break;
            case kSuffix:
                if (EndsWith(upper, pattern.text)) {
                    return true;
                }
                break;
            // kContains, the only other kind ParseLocalFilter makes.
            default:
                if (upper.find(pattern.text) != std::string::npos) {
                    return true;
                }
                break;
        }
    }
    // No pattern matched, so the row is left out.
    return false;
}
