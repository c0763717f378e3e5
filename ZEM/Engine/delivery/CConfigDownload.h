#pragma once

#include <cstdint>
#include <string>

#include "ZEM/Engine/delivery/ZEMServiceCall.h"

class ZEMSiteConfig;

// The site configuration from the management server (CheckForUpdates): the request record, the decoding of
// the answer, and the download into a ZEMSiteConfig. The answer may hold SNMPv3 keys: it is never logged.
class CConfigDownload {
  public:
    static constexpr const char* kOperation = "CheckForUpdates";

    // "<Data><LicenseKey>key</LicenseKey><FormatVersion>1</FormatVersion><EncryptionVersion>1"
    // "</EncryptionVersion><SiteId>n</SiteId><LastModified>0</LastModified></Data>", the key escaped.
    static std::u16string mstrRequestRecord(const std::string& siteKey, int32_t siteId);
    // "<ZEMRequest>" + Base64 of the record's UTF-16LE bytes and a NUL unit, in 72-character lines +
    // "</ZEMRequest>". False when the encoding gave nothing.
    static bool mblnRequestParameter(const std::string& siteKey, int32_t siteId, std::string& parameter);
    // Base64 of UTF-16LE up to a NUL unit -> UTF-8, a leading byte-order mark dropped. False when that leaves
    // nothing.
    static bool mblnDecodeAnswer(const std::string& result, std::string& document);

    // Sends the request and decodes the answer; false, with its log line, when the call failed or the answer
    // was blank.
    static bool mblnDownload(const std::string& siteKey, int32_t siteId, const ZEMServiceCall& call,
                             std::string& document);
    // The whole download: the request carries the configuration's SiteId, and the first Site element of the
    // answer is loaded into the configuration (SNMPv3 from the store with useLocalSNMPv3). changed is set as
    // soon as a Site element was found. True when a configuration was loaded; on false the caller falls back
    // to ZEMConfig.xml.
    static bool mblnDownloadConfig(const std::string& siteKey, ZEMSiteConfig& config, bool useLocalSNMPv3,
                                   bool& changed, const ZEMServiceCall& call = ZEMDefaultServiceCall());
};
