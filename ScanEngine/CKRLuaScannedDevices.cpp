/*
 * Appends script devices to one address's result, stamping each with the collection's header
 * fields and a printer key. Reads devices back by index as copies.
 */
#include "ScanEngine/CKRLuaScannedDevices.h"

#include <utility>

void CKRLuaScannedDevices::AddDevice(CKRLuaScannedDevice device) {
    device.IPAddress = IPAddress;
    device.MACAddress = MACAddress;
    device.Community = Community;
    device.SNMPVersion = SNMPVersion;
    device.ProductId = SysObjectID;
    device.ScriptName = ScriptName;
    device.ScriptVersion = ScriptVersion;
    // The printer key is the device's identity towards the server.
    if (!device.Port.empty()) {
        // MAC "00-11-22-33-44-55" with port "2" gives "00-11-22-33-44-55:2". Without a port, the
        // serial number is appended with no separator.
        device.PrinterKey = MACAddress + ":" + device.Port;
    } else {
        device.PrinterKey = MACAddress + device.SerialNumber;
    }
    Devices.push_back(std::move(device));
}

CKRLuaScannedDevice CKRLuaScannedDevices::GetDevice(uint32_t index) const {
    if (index >= Devices.size()) {
        return CKRLuaScannedDevice();
    }
    return Devices[index];
}
