#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScannedDevice.h"

// A device as the collection service keeps it: the engine's record plus what the scan results stamp on it.
class CScanDevice : public CKRLuaScannedDevice {
  public:
    // One record of "LastScanned.dat": address, community, SNMP version, each a 50-byte field.
    static constexpr size_t kLastScannedField = 50;
    static constexpr size_t kLastScannedRecord = 3 * kLastScannedField;

    CScanDevice() = default;
    CScanDevice(const CScanDevice&) = default;
    CScanDevice& operator=(const CScanDevice&) = default;
    explicit CScanDevice(const CKRLuaScannedDevice& record);
    // Takes every field of the engine's record; the fields added here stay as they are.
    CScanDevice& operator=(const CKRLuaScannedDevice& record);
    ~CScanDevice() override = default;

    // Stores the text and its IPv4 value in host order; a text that is not an address gives 255.255.255.255.
    void SetIPAddress(const std::string& address);

    // Appends this device's record; false when the stream failed.
    bool WriteLastScanned(std::ostream& file) const;
    // Reads the next record into IPAddress, NumericAddress, Community and SNMPVersion. A short last record
    // is built from the bytes present. False, with nothing changed, at the end of the file.
    bool ReadLastScanned(std::istream& file);
    // Every record of the file with a non-empty address, in file order.
    static std::vector<CScanDevice> ReadLastScannedList(std::istream& file);

    // The vendor as kept: upper-cased by the Windows-1252 rules; characters outside them stay as they are.
    static std::string UpperCaseVendor(const std::string& vendor);

    int32_t SiteId = 0;
    uint32_t NumericAddress = 0;
    int32_t DATVersion = 0;
    std::string ZEMVersion;
    double FirstSeen = 0;
    double LastSeen = 0;
};
