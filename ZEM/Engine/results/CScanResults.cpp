/*
 * Collects the devices of one scan and keeps them free of duplicates. Init resets the header and
 * the index and stamps the date and both versions. AddDeviceToResult asks mblnCheckForDuplicates
 * first, then stamps the device and appends a copy. mblnCheckForDuplicates first brings the lazy
 * index (mKeys, mMacs, mIndexed) up to date through mIndexKept, then looks up the device's
 * case-folded printer key and MAC address there. Folded produces the lower-case form that both the
 * index and the look-ups use.
 */
#include "ZEM/Engine/results/CScanResults.h"

#include "ScanEngine/CKRLuaScriptLookup.h"
#include "ZEM/Engine/results/COleDate.h"
#include "common/SWFileVersion.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWFolders.h"

namespace {

// Maximum text length handed to the store read of the version.
constexpr size_t kMaxVersionText = 260;

// Letters A to Z in lower case, every other byte as it is: texts equal without regard to case fold alike.
std::string Folded(std::string text) {
    // Only ASCII capitals change, for example "AB-CD" becomes "ab-cd"; bytes of multi-byte UTF-8
    // characters stay as they are.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + ('a' - 'A'));
        }
    }
    return text;
}

std::string ProgramVersion() {
    std::string version;
    SWRegistryHelpers registry;
    // An empty stored value counts as missing, so the executable's version is tried.
    if (registry.mblnReadRegistryString("Version", version, kMaxVersionText) && !version.empty()) {
        return version;
    }
    // Cleared so nothing left by the store read reaches the fallback.
    version.clear();
    // The running executable, read through the Linux /proc link; on failure the version stays
    // empty.
    if (!mblnGetFileVersionText("/proc/self/exe", version)) {
        version.clear();
    }
    return version;
}

}  // namespace

bool CScanResults::Init(const ZEMSiteConfig& siteConfig, int32_t scanType) {
    SiteId = siteConfig.SiteId;
    SiteName = siteConfig.SiteName;
    ScanType = scanType;
    // The index is cleared together with Devices and mIndexed goes back to 0, so no key from a
    // previous scan can match.
    Devices.clear();
    mKeys.clear();
    mMacs.clear();
    mIndexed = 0;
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
        // FirstSeen 0 marks a device never seen before, so both dates take the scan date.
        if (device.FirstSeen == 0) {
            device.FirstSeen = Date;
            device.LastSeen = Date;
        }
        // A device that was seen in an earlier scan keeps its FirstSeen, and LastSeen moves
        // forward only when this scan's Date is later.
        if (Date > device.LastSeen) {
            device.LastSeen = Date;
        }
        // A copy is kept, but the caller's object was stamped as well; the index takes it in at
        // the next duplicate check.
        Devices.push_back(device);
    } catch (...) {
        LogEvent(
            "%s - CScanResults::AddDeviceToResult - "
            "An exception occurred while adding the device to the scan results.",
            LOGLEVEL_PROGRESS, device.IPAddress.c_str());
        return false;
    }
    return true;
}

bool CScanResults::mblnCheckForDuplicates(const CScanDevice& device) const {
    // Without a key the device is logged as an error and always counts as new, whatever its MAC
    // address.
    if (device.PrinterKey.empty()) {
        LogError("%s - CScanResults::mblnCheckForDuplicates - No PrinterKey found", device.IPAddress.c_str());
        return false;
    }
    // The index must be in step with Devices before any look-up, or devices kept since the last
    // check would be missed.
    mIndexKept();
    if (mKeys.count(Folded(device.PrinterKey)) > 0) {
        return true;
    }
    // A device without a MAC address can only match by printer key.
    if (device.MACAddress.empty()) {
        return false;
    }
    const auto mac = mMacs.find(Folded(device.MACAddress));
    if (mac == mMacs.end()) {
        return false;
    }
    // Ports tell apart the devices behind one network interface that serves several printers; a device
    // without a port is the same as any on its MAC address.
    return device.Port.empty() || mac->second.withoutPort > 0 ||
           mac->second.ports.count(Folded(device.Port)) > 0;
}

void CScanResults::mIndexKept() const {
    // A list shorter than the count already indexed can only have lost devices, so the index is
    // rebuilt from the first device.
    if (Devices.size() < mIndexed) {
        mKeys.clear();
        mMacs.clear();
        mIndexed = 0;
    }
    // Only devices appended since the last call are visited, so the cost of n calls stays
    // proportional to n.
    for (; mIndexed < Devices.size(); ++mIndexed) {
        const CScanDevice& kept = Devices[mIndexed];
        if (!kept.PrinterKey.empty()) {
            mKeys.insert(Folded(kept.PrinterKey));
        }
        if (!kept.MACAddress.empty()) {
            // operator[] creates the entry on first use of a MAC address; a kept device without a
            // port is counted rather than stored.
            KeptMac& entry = mMacs[Folded(kept.MACAddress)];
            if (kept.Port.empty()) {
                ++entry.withoutPort;
            } else {
                entry.ports.insert(Folded(kept.Port));
            }
        }
    }
}
