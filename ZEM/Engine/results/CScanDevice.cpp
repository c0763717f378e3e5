#include "ZEM/Engine/results/CScanDevice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "common/SWUtf16.h"

namespace {

// Texts of characters 0 to 255 are stored one byte per character. A text with a character above 255 has no
// such form; it is stored as its UTF-8 bytes instead, cut on a character boundary, so it comes back whole.
std::string EncodeField(const std::string& utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    std::string bytes;
    for (char16_t unit : units) {
        if (unit > 0xFF) {
            bytes.clear();
            break;
        }
        bytes.push_back(static_cast<char>(unit));
    }
    if (bytes.size() == units.size()) {
        return bytes.substr(0, CScanDevice::kLastScannedField);
    }
    size_t length = std::min(utf8.size(), CScanDevice::kLastScannedField);
    while (length > 0 && length < utf8.size() && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
        --length;
    }
    return utf8.substr(0, length);
}

// A field that is well-formed UTF-8 with non-ASCII bytes was stored as UTF-8; anything else is one byte per
// character.
std::string DecodeField(const char* field) {
    std::string bytes(field, strnlen(field, CScanDevice::kLastScannedField));
    bool ascii = true;
    for (char c : bytes) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii || Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes) {
        return bytes;
    }
    std::u16string units;
    for (char c : bytes) {
        units.push_back(static_cast<unsigned char>(c));
    }
    return Utf16ToUtf8(units);
}

// Blanks skipped, an optional sign, then digits up to the first other character; 0 without digits.
int32_t ParseDecimal(const char* field) {
    std::string text(field, strnlen(field, CScanDevice::kLastScannedField));
    size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string::npos) {
        return 0;
    }
    bool negative = false;
    if (text[at] == '+' || text[at] == '-') {
        negative = text[at] == '-';
        ++at;
    }
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t{INT_MAX} + 1);
    }
    value = negative ? -value : value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// Windows-1252 upper-casing of the characters that code page holds.
char32_t UpperCase1252(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
        return c - 0x20;
    }
    switch (c) {
        case 0xFF:
            return 0x178;  // y with diaeresis
        case 0x161:
            return 0x160;  // s with caron
        case 0x153:
            return 0x152;  // ligature oe
        case 0x17E:
            return 0x17D;  // z with caron
        default:
            return c;
    }
}

}  // namespace

CScanDevice::CScanDevice(const CKRLuaScannedDevice& record) {
    *this = record;
}

CScanDevice& CScanDevice::operator=(const CKRLuaScannedDevice& record) {
    CKRLuaScannedDevice::operator=(record);
    SetIPAddress(IPAddress);
    Vendor = UpperCaseVendor(Vendor);
    return *this;
}

void CScanDevice::SetIPAddress(const std::string& address) {
    IPAddress = address;
    NumericAddress = ntohl(inet_addr(address.c_str()));
}

bool CScanDevice::WriteLastScanned(std::ostream& file) const {
    std::array<char, kLastScannedRecord> record{};
    const std::string fields[] = {EncodeField(IPAddress), EncodeField(Community),
                                  EncodeField(std::to_string(SNMPVersion))};
    for (size_t i = 0; i < 3; ++i) {
        fields[i].copy(record.data() + i * kLastScannedField, kLastScannedField);
    }
    file.write(record.data(), record.size());
    return static_cast<bool>(file);
}

bool CScanDevice::ReadLastScanned(std::istream& file) {
    std::array<char, kLastScannedRecord + 1> record{};  // the extra NUL ends a field that fills its place
    file.read(record.data(), kLastScannedRecord);
    if (file.gcount() <= 0) {
        return false;
    }
    std::array<char, kLastScannedField + 1> field{};
    auto fieldAt = [&](size_t index) {
        std::copy_n(record.data() + index * kLastScannedField, kLastScannedField, field.data());
        return field.data();
    };
    SetIPAddress(DecodeField(fieldAt(0)));
    Community = DecodeField(fieldAt(1));
    SNMPVersion = ParseDecimal(fieldAt(2));
    return true;
}

std::vector<CScanDevice> CScanDevice::ReadLastScannedList(std::istream& file) {
    std::vector<CScanDevice> devices;
    for (CScanDevice device; device.ReadLastScanned(file); device = CScanDevice()) {
        if (!device.IPAddress.empty()) {
            devices.push_back(device);
        }
    }
    return devices;
}

std::string CScanDevice::UpperCaseVendor(const std::string& vendor) {
    std::u16string units = Utf8ToUtf16(vendor);
    for (char16_t& unit : units) {
        unit = static_cast<char16_t>(UpperCase1252(unit));
    }
    return Utf16ToUtf8(units);
}
