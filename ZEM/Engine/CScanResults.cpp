/*
 * Collects the devices of one scan for a site, and stamps each with the site, the script database
 * version and the program version. Init must run first: it clears the list and sets the scan date
 * and the versions that AddDeviceToResult copies into each device. A device is refused when its
 * printer key is already in the list. It is also refused when its MAC address is, unless both
 * devices name a port and the ports differ.
 */
#include "ZEM/Engine/CScanResults.h"

#include <algorithm>

#include "SNMP Scan Engine/CKRLuaScriptLookup.h"
#include "ZEM/Engine/COleDate.h"
#include "common/SWFileVersion.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"

namespace {

constexpr size_t kMaxVersionText = 260;

// Letters A to Z match their lower case; every other byte must be equal.
bool SameText(const std::string& a, const std::string& b) {
    // Only ASCII capitals are folded, so the result does not depend on the locale; for example
    // "AA:bb" equals "aa:BB".
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Ports tell apart the devices behind one network interface that serves several printers.
bool DifferentPorts(const CScanDevice& a, const CScanDevice& b) {
    // Two devices count as different only when both name a port and the names differ; a missing
    // port on either side means the same device.
    return !a.Port.empty() && !b.Port.empty() && !SameText(a.Port, b.Port);
}

std::string ProgramVersion() {
    std::string version;
    SWRegistryHelpers registry;
    // The Version setting comes first; the executable's own version text is used only when that
    // setting is missing or empty.
    if (registry.mblnReadRegistryString("Version", version, kMaxVersionText) && !version.empty()) {
        return version;
    }
    version.clear();
    if (!mblnGetFileVersionText("/proc/self/exe", version)) {
        version.clear();
    }
    return version;
}

}  // namespace

bool CScanResults::Init(ZEMSiteConfig siteConfig, int32_t scanType) {
    SiteId = siteConfig.SiteId;
    SiteName = siteConfig.SiteName;
    ScanType = scanType;
    Devices.clear();
    Date = COleDate::NowUtc();
    DATVersion = CKRLuaScriptLookup::mintGetScriptDBVersion(SWFolders::ProgramFolder() + "devices.dat");
    ZEMVersion = ProgramVersion();
    return true;
}

bool CScanResults::AddDeviceToResult(CScanDevice& device) {
    if (mblnCheckForDuplicates(device)) {
        LogEvent(
            "%s - CScanResults::AddDeviceToResult - Device with printer key %s has already been scanned.",
            LOGLEVEL_PROGRESS, device.IPAddress.c_str(), device.PrinterKey.c_str());
        return false;
    }
    try {
        device.SiteId = SiteId;
        device.DATVersion = DATVersion;
        device.ZEMVersion = ZEMVersion;
        // A new device is first and last seen at this scan's date. A device already seen keeps its
        // first date, and its last date only moves forward.
        if (device.FirstSeen == 0) {
            device.FirstSeen = Date;
            device.LastSeen = Date;
        }
        if (Date > device.LastSeen) {
            device.LastSeen = Date;
        }
        Devices.push_back(device);
    } catch (...) {
        LogEvent(
            "%s - CScanResults::AddDeviceToResult - An exception occurred while adding the device to the "
            "scan "
            "results.",
            LOGLEVEL_PROGRESS, device.IPAddress.c_str());
        return false;
    }
    return true;
}

bool CScanResults::mblnCheckForDuplicates(const CScanDevice& device) const {
    // A device with no printer key is logged but never counted as a duplicate.
    if (device.PrinterKey.empty()) {
        LogError("%s - CScanResults::mblnCheckForDuplicates - No PrinterKey found", device.IPAddress.c_str());
        return false;
    }
    for (const CScanDevice& kept : Devices) {
        if (SameText(kept.PrinterKey, device.PrinterKey)) {
            return true;
        }
        if (!kept.MACAddress.empty() && !device.MACAddress.empty() &&
            SameText(kept.MACAddress, device.MACAddress) && !DifferentPorts(kept, device)) {
            return true;
        }
    }
    return false;
}
