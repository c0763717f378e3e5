/*
 * Builds the CheckForUpdates request, sends it through the given call and turns the answer into a
 * loaded site configuration. mblnDownloadConfig calls mblnDownload, which encodes the record from
 * mstrRequestRecord through mblnRequestParameter and decodes the reply with mblnDecodeAnswer. It
 * then parses the text and hands the first Site element to ZEMSiteConfig. Each step returns false
 * with at most one log line.
 */
#include "ZEM/Engine/delivery/CConfigDownload.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <pugixml.hpp>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "common/CZEMWebServiceCall.h"
#include "common/SWBase64UTF16.h"
#include "common/SWProgramLog.h"
#include "common/SWUtf16.h"
#include "common/XmlUtils.h"

std::u16string CConfigDownload::mstrRequestRecord(const std::string& siteKey, int32_t siteId) {
    // LastModified is always sent as 0, whatever configuration is loaded.
    std::string record = "<Data>" + CZEMWebServiceCall::mstrXmlParameter("LicenseKey", siteKey) +
                         "<FormatVersion>1</FormatVersion><EncryptionVersion>1</EncryptionVersion><SiteId>" +
                         std::to_string(siteId) + "</SiteId><LastModified>0</LastModified></Data>";
    return Utf8ToUtf16(record);
}

bool CConfigDownload::mblnRequestParameter(const std::string& siteKey, int32_t siteId,
                                           std::string& parameter) {
    std::string encoded;
    if (!mblnBase64EncodeUTF16(mstrRequestRecord(siteKey, siteId), encoded) || encoded.empty()) {
        return false;
    }
    parameter = "<ZEMRequest>" + encoded + "</ZEMRequest>";
    return true;
}

bool CConfigDownload::mblnDecodeAnswer(const std::string& result, std::string& document) {
    // Cleared first, so a false return never leaves an earlier document behind.
    document.clear();
    std::u16string text;
    if (!mblnBase64DecodeUTF16(result, text)) {
        return false;
    }
    // A U+FEFF byte-order mark would otherwise open the UTF-8 text ahead of the XML.
    if (!text.empty() && text.front() == u'\xFEFF') {
        text.erase(0, 1);
    }
    document = Utf16ToUtf8(text);
    return !document.empty();
}

bool CConfigDownload::mblnDownload(const std::string& siteKey, int32_t siteId, const ZEMServiceCall& call,
                                   std::string& document) {
    std::string parameter;
    if (!mblnRequestParameter(siteKey, siteId, parameter)) {
        return false;
    }
    std::string result;
    std::string errorText;
    // Any code other than kSuccess fails; only the error text is logged, never the request, which
    // holds the key.
    if (call(kOperation, parameter, result, errorText) != CZEMWebServiceCall::kSuccess) {
        LogError("CClientSite::mblnDownloadConfig - Failed web service call. Error: %s", errorText.c_str());
        return false;
    }
    if (!mblnDecodeAnswer(result, document)) {
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "CClientSite::mblnDownloadConfig - Response from server was blank, "
                 "configuration will be loaded from disk.");
        return false;
    }
    return true;
}

bool CConfigDownload::mblnDownloadConfig(const std::string& siteKey, ZEMSiteConfig& config,
                                         bool useLocalSNMPv3, bool& changed, const ZEMServiceCall& call) {
    std::string text;
    // The request uses the SiteId the configuration already holds, so the caller's configuration
    // picks the site asked for.
    if (!mblnDownload(siteKey, config.SiteId, call, text)) {
        return false;
    }
    try {
        // A document that does not parse is simply empty: it has no Site element.
        pugi::xml_document document;
        std::string parseError;
        if (!XmlUtils::LoadDocumentFromText(document, text, parseError)) {
            document.reset();  // pugixml keeps what it parsed before the fault
        }
        // The search goes depth first through the whole tree, so a Site element under any root is
        // found, and the first one wins.
        pugi::xml_node site = document.find_node([](const pugi::xml_node& node) {
            return node.type() == pugi::node_element && std::strcmp(node.name(), "Site") == 0;
        });
        if (!site) {
            // Only what the answer is, never what it says.
            std::string description = std::to_string(text.size()) + " characters, ";
            // A 120-character answer whose root is Error logs "120 characters, root element
            // <Error>"; a parse failure logs the parser's message instead.
            description += parseError.empty()
                               ? "root element <" + std::string(document.document_element().name()) + ">"
                               : "not XML (" + parseError + ")";
            LogError(
                "CClientSite::mblnDownloadConfig - Failed to load the site node.  "
                "Configuration file is invalid.\n%s",
                description.c_str());
            return false;
        }
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "CClientSite::mblnDownloadConfig - Successfully download an updated configuration file. "
                 "Validating...");
        // Set before the load, so a Site element that then fails to load still reports a change to
        // the caller.
        changed = true;
        if (!config.LoadFromXML(document, useLocalSNMPv3)) {
            LogError("%s", "CClientSite::mblnDownloadConfig - Failed to load the file, incorrect format.");
            return false;
        }
        LogEvent("%s", LOGLEVEL_PROGRESS,
                 "CClientSite::mblnDownloadConfig - Successfully loaded the configuration file.");
        return true;
    } catch (const std::exception& error) {
        // Parsing or loading may throw; the exception becomes a false return, logged with its
        // message and the errno text.
        LogError("CClientSite::mblnDownloadConfig( - %s\n%s", error.what(), std::strerror(errno));
        return false;
    }
}
