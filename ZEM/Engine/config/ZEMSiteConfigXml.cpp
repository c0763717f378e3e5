// ZEMSiteConfig: reading and writing ZEMConfig.xml and the Site element of a configuration document.
#include <strings.h>

#include <cstring>
#include <exception>
#include <utility>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "common/SWProgramLog.h"
#include "common/SWUtf16.h"
#include "common/XmlUtils.h"
#include "platform/SWFileLock.h"

namespace {

// strcasecmp stops at the first NUL, so the length check keeps a text such as "default" followed
// by an embedded NUL and more characters from matching.
bool EqualsIgnoringCase(const std::string& text, const char* word) {
    return strcasecmp(text.c_str(), word) == 0 && text.size() == std::strlen(word);
}

// The node itself is taken when it is the named element; otherwise the first matching element
// found in its subtree, so the element need not sit at a fixed depth. Names are compared
// case-sensitively.
pugi::xml_node FirstElement(const pugi::xml_node& document, const char* name) {
    if (document.type() == pugi::node_element && std::strcmp(document.name(), name) == 0) {
        return document;
    }
    return document.find_node([name](const pugi::xml_node& node) {
        return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
    });
}

// For example "/etc/zem" and "/etc/zem/" both give "/etc/zem/ZEMConfig.xml", while an empty folder
// gives the bare file name, relative to the working directory.
std::string FileIn(const std::string& folder) {
    if (!folder.empty() && folder.back() != '/') {
        return folder + "/" + ZEMSiteConfig::kFileName;
    }
    return folder + ZEMSiteConfig::kFileName;
}

// One element line: TAB, element, CR LF.
void AppendElement(std::string& text, const char* name, const std::string& markup) {
    // The markup goes in as given, so callers escape text values before passing them.
    text += '\t';
    text += XmlUtils::Element(name, markup);
    text += "\r\n";
}

}  // namespace

// Reads the file under a shared lock, then hands the parsed document to LoadFromXML with the
// SNMPv3 settings taken from the store.
bool ZEMSiteConfig::Load(const std::string& configFolder) {
    const std::string path = FileIn(configFolder);
    // Read under a shared lock: a program that edits the file holds it exclusively until it is done.
    SWFileLock lock;
    // Only Busy stops the read; any other lock result still goes on to read the file.
    mblnFileBusy = lock.Lock(path, false, kFileLockWaitMs) == SWFileLock::Result::Busy;
    if (mblnFileBusy) {
        LogError("ZEMSiteConfig::Load - %s is in use by another program; it was not read.", path.c_str());
        return false;
    }
    pugi::xml_document document;
    std::string error;
    // After the reset, LoadFromXML finds no Site, logs it and returns false with the record
    // unchanged.
    if (!XmlUtils::LoadDocumentFromFile(document, path, error)) {
        document.reset();  // a file that does not parse is a document without a site
    }
    return LoadFromXML(document, true);
}

bool ZEMSiteConfig::HoldsSite(const pugi::xml_node& document) {
    return static_cast<bool>(FirstElement(document, "Site"));
}

// Steps in order: site fields, SNMPv3, LastModified, ranges, the SiteId write, and only then the
// generated ranges, so SiteId is recorded even when no range can be made.
bool ZEMSiteConfig::LoadFromXML(const pugi::xml_node& document, bool takeSNMPv3FromRegistry) {
    try {
        const pugi::xml_node site = FirstElement(document, "Site");
        if (!site) {
            LogError("%s",
                     "ZEMSiteConfig::LoadFromXML - <Site> was null when loading the configuration file.");
            return false;
        }
        LogEvent("%s", LOGLEVEL_PROGRESS, "ZEMSiteConfig::LoadFromXML - Got Site node.");
        mReadSite(site);
        mReadSNMPv3(site, takeSNMPv3FromRegistry);
        LastModified = XmlUtils::GetChildValue(site, "LastModified", "0.0");
        // ScanRanges is searched in the whole document, not only under Site; a null node has no
        // children, so a missing element reads as no ranges.
        const bool rangesRead = mblnLoadIPsFromXML(FirstElement(document, "ScanRanges"));

        // Only a document that was read through gives the machine its site number.
        if (SiteId > 0 && mblnRecordsSiteId &&
            !mRegistry.mblnWriteRegistryDWORD("SiteId", static_cast<uint32_t>(SiteId))) {
            LogError("ZEMSiteConfig::LoadFromXML - Could not write SiteId to %s.",
                     mRegistry.RegistryPath().c_str());
        }

        if (rangesRead) {
            LogEvent("%s", LOGLEVEL_PROGRESS,
                     "ZEMSiteConfig::LoadFromXML - Successfully loaded the scan range from the server.");
            return true;
        }
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "ZEMSiteConfig::LoadFromXML - The server did not provide a scan range, "
                 "attempting to auto-generate a scan range");
        // Generation replaces the list only when it can read the local networks; otherwise the
        // ranges the record held stay.
        if (mblnGenerateDefaultScanRange()) {
            return true;
        }
        LogError("%s", "ZEMSiteConfig::LoadFromXML - Failed to auto-generate a scan range");
        return false;
    } catch (const std::exception&) {
        LogError("%s",
                 "ZEMSiteConfig::LoadFromXML - An exception occurred while loading the configuration file.");
        return false;
    }
}

// Most elements default to the field's current value, so a missing one keeps it; SiteId,
// OptionalConfigFeatures, LocalFilter, SNMPPort, PingDevice and the flags fall back to fixed
// values instead.
void ZEMSiteConfig::mReadSite(const pugi::xml_node& site) {
    const std::string siteType = XmlUtils::GetChildValue(site, "SiteType", "");
    if (!siteType.empty()) {
        // Any non-empty value other than "default", in any case, makes the site custom: "Custom"
        // and "xyz" both give false.
        SiteType = EqualsIgnoringCase(siteType, "default");
    }
    SiteName = XmlUtils::GetChildValue(site, "SiteName", SiteName);
    SiteId = XmlUtils::GetChildValue(site, "SiteId", int32_t{0});
    FullScanInterval = XmlUtils::GetChildValue(site, "FullScanInterval", FullScanInterval);
    QuickScanInterval = XmlUtils::GetChildValue(site, "QuickScanInterval", QuickScanInterval);
    OptionalConfigFeatures = XmlUtils::GetChildValue(site, "OptionalConfigFeatures", int32_t{0});
    // For example 45 becomes 720, while 60 stays; a quick interval of 10 is raised to 30.
    if (FullScanInterval < 60) {
        FullScanInterval = 720;
    }
    if (QuickScanInterval < 30) {
        QuickScanInterval = 30;
    }
    Communities = XmlUtils::GetChildValue(site, "Communities", Communities);
    SNMPDiscoveryTimeout = XmlUtils::GetChildValue(site, "SNMPDiscoveryTimeout", SNMPDiscoveryTimeout);
    SNMPRequestTimeout = XmlUtils::GetChildValue(site, "SNMPRequestTimeout", SNMPRequestTimeout);
    SNMPRetries = XmlUtils::GetChildValue(site, "SNMPRetries", SNMPRetries);
    PingTimeout = XmlUtils::GetChildValue(site, "PingTimeout", PingTimeout);
    PingRetries = XmlUtils::GetChildValue(site, "PingRetries", PingRetries);
    // Only exactly 1 turns these switches on; 2 or a missing element is off.
    SNMPv1Only = XmlUtils::GetChildValue(site, "SNMPv1Only", int32_t{0}) == 1;
    // A missing SNMPPort goes back to 161 rather than keeping the previous port, and out-of-range
    // values are handled by SetSNMPPort.
    SetSNMPPort(XmlUtils::GetChildValue(site, "SNMPPort", kDefaultSNMPPort));
    SetPingDevice(XmlUtils::GetChildValue(site, "PingDevice", int32_t{1}) == 1);
    // Only "true", in any case, turns this on; a missing element is off.
    ScanLocalDevices = EqualsIgnoringCase(XmlUtils::GetChildValue(site, "ScanLocalDevices", "false"), "true");
    LocalFilter = XmlUtils::GetChildValue(site, "LocalFilter", "");
    HideIPAddresses = XmlUtils::GetChildValue(site, "HideIPAddresses", int32_t{0}) == 1;
}

void ZEMSiteConfig::mReadSNMPv3(const pugi::xml_node& site, bool takeSNMPv3FromRegistry) {
    const pugi::xml_node settings = site.child("Snmpv3Settings");
    // With the option never, only ScanOption changes; the texts, protocols and level keep what the
    // record held.
    if (settings) {
        SNMPv3.ScanOption = XmlUtils::GetChildValue(settings, "ScanOption", int32_t{SNMPV3_SCAN_NEVER});
        if (SNMPv3.ScanOption != SNMPV3_SCAN_NEVER) {
            // Missing child elements give empty texts and the none protocols here, not the
            // previous values.
            SNMPv3.AuthKey = XmlUtils::GetChildValue(settings, "AuthKey", "");
            SNMPv3.ContextName = XmlUtils::GetChildValue(settings, "Contexts", "");
            SNMPv3.PrivacyKey = XmlUtils::GetChildValue(settings, "PrivacyKey", "");
            SNMPv3.UserName = XmlUtils::GetChildValue(settings, "UserName", "");
            SNMPv3.AuthProtocol =
                XmlUtils::GetChildValue(settings, "AuthProtocol", int32_t{SNMPV3_AUTH_NONE});
            SNMPv3.PrivacyProtocol =
                XmlUtils::GetChildValue(settings, "PrivacyProtocol", int32_t{SNMPV3_PRIV_NONE});
            SNMPv3.SecurityLevel =
                XmlUtils::GetChildValue(settings, "SecurityLevel", int32_t{SNMPV3_NOAUTH_NOPRIV});
        }
    }
    // LoadFromRegistry resets the option and protocols before reading, so when the store is
    // consulted its values replace the document's, and a missing store leaves SNMPv3 off.
    if (takeSNMPv3FromRegistry) {
        SNMPv3.LoadFromRegistry();
    }
    // SaveToXML writes the SNMPv3 settings to the store only when this is true: the document had
    // Snmpv3Settings and the store was not read over them.
    mblnSNMPv3FromDocument = settings && !takeSNMPv3FromRegistry;
}

bool ZEMSiteConfig::mblnLoadIPsFromXML(const pugi::xml_node& scanRanges) {
    std::vector<ZEMSiteConfigIPRange> ranges;
    // Every element child counts as a range, whatever its name or Type attribute.
    for (const pugi::xml_node& node : scanRanges.children()) {
        if (node.type() != pugi::node_element) {
            continue;
        }
        std::string from, to, subnet;
        XmlUtils::GetAttributeValue(node, "From", from);
        XmlUtils::GetAttributeValue(node, "To", to);
        XmlUtils::GetAttributeValue(node, "Subnet", subnet);
        // The strings are always present to the constructor, so an absent attribute arrives as an
        // empty text and fails to parse.
        const ZEMSiteConfigIPRange range(from, to, subnet);
        // A range that is unparsable (0 to 0) or inverted is skipped alone; the others still get scanned.
        if (from.size() < 7 || to.size() < 7 || !range.mblnIsUsable()) {
            LogError("ZEMSiteConfig::mblnLoadIPsFromXML - The scan range %s-%s is invalid", from.c_str(),
                     to.c_str());
            continue;
        }
        ranges.push_back(range);
    }
    // With no usable range the current list is left as it was, and LoadFromXML then generates one.
    if (ranges.empty()) {
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "ZEMSiteConfig::mblnLoadIPsFromXML - An IP range was not found, one will be generated.");
        return false;
    }
    // Replaces the whole list, never merges with the previous ranges.
    ScanRanges = std::move(ranges);
    LogEvent("%s", LOGLEVEL_PROGRESS,
             "ZEMSiteConfig::mblnLoadIPsFromXML - Successfully loaded the IP range list");
    return true;
}

// The declaration names UTF-16 because SWUtf16Writer stores the UTF-8 text built here in that
// form.
std::string ZEMSiteConfig::mstrXMLText() const {
    std::string text;
    text += "<?xml version = '1.0' encoding = 'UTF-16'?>\r\n";
    text +=
        "<Configuration xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
        "xmlns:xsd='http://www.w3.org/2001/XMLSchema'>\r\n";
    text += "<Site>\r\n";
    // Each text value goes through EscapeXML, while numbers and fixed words need no escaping.
    AppendElement(text, "SiteType", SiteType ? "default" : "custom");
    AppendElement(text, "SiteName", EscapeXML(SiteName));
    AppendElement(text, "SiteId", std::to_string(SiteId));
    AppendElement(text, "ScanLocalDevices", ScanLocalDevices ? "true" : "false");
    AppendElement(text, "LocalFilter", EscapeXML(LocalFilter));
    AppendElement(text, "FullScanInterval", std::to_string(FullScanInterval));
    AppendElement(text, "QuickScanInterval", std::to_string(QuickScanInterval));
    AppendElement(text, "Communities", EscapeXML(Communities));
    AppendElement(text, "SNMPPort", std::to_string(mintSNMPPort));
    AppendElement(text, "SNMPDiscoveryTimeout", std::to_string(SNMPDiscoveryTimeout));
    AppendElement(text, "SNMPRequestTimeout", std::to_string(SNMPRequestTimeout));
    AppendElement(text, "SNMPRetries", std::to_string(SNMPRetries));
    // Read and written alike: a switch the reader takes must survive the file's next save.
    AppendElement(text, "SNMPv1Only", SNMPv1Only ? "1" : "0");
    AppendElement(text, "PingDevice", mblnPingDevice ? "1" : "0");
    AppendElement(text, "PingTimeout", std::to_string(PingTimeout));
    AppendElement(text, "PingRetries", std::to_string(PingRetries));
    // LastModified is written back as read, "0.0" when the document had none.
    AppendElement(text, "LastModified", EscapeXML(LastModified));
    AppendElement(text, "HideIPAddresses", HideIPAddresses ? "1" : "0");
    AppendElement(text, "OptionalConfigFeatures", std::to_string(OptionalConfigFeatures));
    text += "\t<ScanRanges>\r\n";
    for (const ZEMSiteConfigIPRange& range : ScanRanges) {
        // Every range is written as an Include range with dotted host-order addresses, the same
        // form mblnLoadIPsFromXML reads back.
        text += "\t\t<ScanRange Type='Include' From='" + ZEMSiteConfigIPRange::FormatAddress(range.From) +
                "' To='" + ZEMSiteConfigIPRange::FormatAddress(range.To) + "' Subnet='" +
                ZEMSiteConfigIPRange::FormatAddress(range.Subnet) + "' />\r\n";
    }
    text += "\t</ScanRanges>\r\n";
    text += "</Site>\r\n";
    text += "</Configuration>\r\n";
    return text;
}

// Builds the text, locks the file exclusively, writes it, and then writes the SNMPv3 settings to
// the store when asked and allowed.
bool ZEMSiteConfig::SaveToXML(const std::string& configFolder, bool saveSNMPv3) {
    mstrLastError.clear();
    SWUtf16Writer writer;
    // The text is built before the lock is taken, so the lock is held only for the write itself.
    writer.Append(mstrXMLText());
    std::string error;
    const std::string path = FileIn(configFolder);
    // A file another program holds is never replaced; the exclusive lock is kept until the new file is in.
    SWFileLock lock;
    mblnFileBusy = lock.Lock(path, true, kFileLockWaitMs) == SWFileLock::Result::Busy;
    if (mblnFileBusy) {
        error = path + " is in use by another program; it was left as it is.";
    }
    // When the file is busy, the short-circuit skips SaveToFile, so the held file is never
    // touched.
    if (mblnFileBusy || !writer.SaveToFile(path, error)) {
        mstrLastError = error;
        LogError("ZEMSiteConfig::SaveToXML - %s", error.c_str());
        LogEvent("%s", LOGLEVEL_PROGRESS, "ZEMSiteConfig::SaveToXML - Failed to save the configuration.");
        return false;
    }
    bool saved = true;
    // The file is already written at this point, so a failed store write returns false while the
    // new file stays in place.
    if (saveSNMPv3 && mblnSNMPv3FromDocument) {
        saved = SNMPv3.SaveToRegistry();
        if (!saved) {
            // The store's reason replaces the empty message, so LastError tells why the SNMPv3
            // part failed.
            mstrLastError = SNMPv3.LastError();
        }
    } else if (saveSNMPv3) {
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "ZEMSiteConfig::SaveToXML - The SNMPv3 settings did not come from a configuration document; "
                 "the stored ones are kept.");
    }
    LogEvent("%s", LOGLEVEL_PROGRESS,
             saved ? "ZEMSiteConfig::SaveToXML - Successfully saved configuration."
                   : "ZEMSiteConfig::SaveToXML - Failed to save the configuration.");
    return saved;
}
