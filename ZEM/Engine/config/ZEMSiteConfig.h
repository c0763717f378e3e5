#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ScanEngine/CKRLuaScanTimeouts.h"
#include "ZEM/Engine/config/ZEMSNMPv3Config.h"
#include "ZEM/Engine/config/ZEMSiteConfigIPRange.h"
#include "common/SWRegistryHelpers.h"
#include "common/XmlUtils.h"
#include "platform/SWSettingsStore.h"

// The scan settings of the one site this machine serves, with the reader and writer of "ZEMConfig.xml".
// Loading never starts from the defaults: a field whose element is missing keeps what the record held, or
// takes its listed default. Nothing here throws; failures are a false result and a log line.
class ZEMSiteConfig {
  public:
    static constexpr const char* kFileName = "ZEMConfig.xml";
    static constexpr int32_t kDefaultSNMPPort = 161;
    // How long a read or a save waits for another program to let go of the file.
    static constexpr int kFileLockWaitMs = 3000;

    // storePath: the settings store that receives SiteId and holds the SNMPv3 settings.
    explicit ZEMSiteConfig(std::string storePath = SWSettingsStore::DefaultPath());
    ZEMSiteConfig(const ZEMSiteConfig&) = default;
    ZEMSiteConfig& operator=(const ZEMSiteConfig&) = default;
    virtual ~ZEMSiteConfig() = default;

    // Reads "ZEMConfig.xml" in the folder and loads it taking the SNMPv3 settings from the store. A missing
    // or unparsable file loads as a document without a site. A file another program keeps locked past the
    // wait is not read: false, the record untouched, and FileBusy() true.
    bool Load(const std::string& configFolder);
    // Whether the document holds the Site element LoadFromXML reads.
    static bool HoldsSite(const pugi::xml_node& document);
    // Fills the record from a document holding a Site element. True when the record ends with address
    // ranges, read or generated. SiteId reaches the store only once the document has been read.
    bool LoadFromXML(const pugi::xml_node& document, bool takeSNMPv3FromRegistry);
    // Writes "ZEMConfig.xml" in the folder through a temporary file and a rename, under an exclusive lock on
    // the file it replaces; one that another program keeps locked past the wait stays as it is (false,
    // FileBusy() true). With saveSNMPv3 the SNMPv3 settings go to the store too, but only when they came
    // from a document: a record whose SNMPv3 part is its default or the store's own never overwrites the
    // store.
    bool SaveToXML(const std::string& configFolder, bool saveSNMPv3);
    // A text value of the file: XmlUtils::EscapeKeepingLines, as people edit it by hand.
    static std::string EscapeXML(std::string_view text) { return XmlUtils::EscapeKeepingLines(text); }

    // Replaces the ranges by those of the child elements of ScanRanges (an empty node when there is none).
    // A range that is too short, unparsable or inverted is logged and skipped; the list is kept when none
    // was read. True when any was read.
    bool mblnLoadIPsFromXML(const pugi::xml_node& scanRanges);
    // Replaces the ranges by the local networks: from the adapter list when it is available, else from
    // the local address table.
    bool mblnGenerateDefaultScanRange();
    bool mblnScanRangeFromAdapters();
    bool mblnScanRangeFromSNMP();

    // Addresses in all usable ranges; an inverted range is logged and counts 0.
    int64_t mlngGetIPCount() const;
    // Whether the range shares an address with a range of the list.
    bool mblnRangeOverlaps(const ZEMSiteConfigIPRange& range) const;
    // SNMP versions to try (SNMPVersionBits) for a version (1, 2, 3; anything else: from the settings).
    int32_t mintGetSNMPVersionFlags(int32_t version) const;
    void GetTimeouts(CKRLuaScanTimeouts& timeouts) const;

    // A port outside 1 to 65535 is logged and becomes 161.
    void SetSNMPPort(int32_t port);
    int32_t GetSNMPPort() const { return mintSNMPPort; }
    void SetPingDevice(bool ping) { mblnPingDevice = ping; }
    bool GetPingDevice() const { return mblnPingDevice; }
    int32_t GetOptionalConfigFeatures() const { return OptionalConfigFeatures; }
    // Off: a load leaves the store's SiteId alone (a reader that only shows or edits the file).
    void SetRecordsSiteId(bool records) { mblnRecordsSiteId = records; }

    // Whether the SNMPv3 part was last loaded from a document's Snmpv3Settings.
    bool SNMPv3FromDocument() const { return mblnSNMPv3FromDocument; }
    // Why the last save failed.
    const std::string& LastError() const { return mstrLastError; }
    // Whether the last Load or SaveToXML found the file locked by another program.
    bool FileBusy() const { return mblnFileBusy; }

    std::vector<ZEMSiteConfigIPRange> ScanRanges;  // scanned in this order
    bool SiteType = true;                          // true "default", false "custom"
    int32_t SNMPDiscoveryTimeout = 500;
    int32_t SNMPRequestTimeout = 5000;
    int32_t SNMPRetries = 5;
    int32_t PingTimeout = 250;
    int32_t PingRetries = 2;
    bool SNMPv1Only = false;
    int32_t OptionalConfigFeatures = 0;  // OptionalConfigFeatureBits, handed to the engine unchanged
    int32_t SiteId = 0;
    std::string SiteName = "Default";
    std::string Communities = "public";
    int32_t FullScanInterval = 720;
    int32_t QuickScanInterval = 30;
    bool HideIPAddresses = false;
    std::string LastModified;
    bool ScanLocalDevices = false;
    std::string LocalFilter;
    ZEMSNMPv3Config SNMPv3;

  private:
    // The file's text in UTF-8, CR LF line ends; the writer stores it as UTF-16LE with its mark.
    std::string mstrXMLText() const;
    void mReadSite(const pugi::xml_node& site);
    void mReadSNMPv3(const pugi::xml_node& site, bool takeSNMPv3FromRegistry);

    int32_t mintSNMPPort = kDefaultSNMPPort;
    bool mblnPingDevice = true;
    bool mblnSNMPv3FromDocument = false;
    bool mblnFileBusy = false;
    bool mblnRecordsSiteId = true;
    SWRegistryHelpers mRegistry;
    std::string mstrLastError;
};
