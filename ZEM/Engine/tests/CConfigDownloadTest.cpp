/*
 * Tests the configuration download: how the request parameter is built, how a server answer is
 * decoded, and how a full download loads a site into ZEMSiteConfig and stores it. FakeServer
 * stands in for the service call. It returns one scripted code, result and error text, and it
 * keeps each request parameter. RecordOf reverses the request encoding so a test can read the
 * record that was sent. ServerAnswer builds answers in the server's form, and the failure cases
 * check the return value, the changed flag, the logged line, and that answer content stays out of
 * the logs.
 */
#include "ZEM/Engine/delivery/CConfigDownload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEM/Engine/config/ZEMSiteConfig.h"
#include "ZEM/Engine/tests/LogCapture.h"
#include "common/SWCipher.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWUtf16.h"
#include "platform/tests/TempFolder.h"

namespace {

// Base64 of UTF-16LE text, as the server sends it; with a byte-order mark on request.
std::string ServerAnswer(const std::string& utf8, bool byteOrderMark = false) {
    // The mark is two bytes placed before the encoded text; the "byte-order mark" case expects the
    // decoder to drop it.
    std::string bytes = byteOrderMark ? std::string("\xFF\xFE", 2) : std::string();
    bytes += Utf16ToBytesLE(Utf8ToUtf16(utf8));
    // Two zero bytes make one UTF-16 NUL after the text; mblnDecodeAnswer reads only up to it.
    bytes.append(2, '\0');
    return SWCipher::Base64Encode(bytes, true);
}

// Site is nested under Answer, Wrapper and Configuration, so the loader must find it below the
// root. The &amp; entity must come out unescaped as "Depot & Annex", and the AuthKey text is a
// marker that must never show up in the logs.
const char* kSite =
    "<?xml version='1.0'?><Answer><Wrapper><Configuration><Site>"
    "<SiteId>77</SiteId><SiteName>Depot &amp; Annex</SiteName><Communities>public,ink</Communities>"
    "<SNMPRequestTimeout>3000</SNMPRequestTimeout>"
    "<Snmpv3Settings><ScanOption>1</ScanOption><UserName>u</UserName><AuthKey>SECRET-AUTH-KEY</AuthKey>"
    "</Snmpv3Settings>"
    "<ScanRanges><ScanRange From='10.9.0.1' To='10.9.0.20' Subnet='255.255.255.0'/></ScanRanges>"
    "</Site></Configuration></Wrapper></Answer>";

// A management server in memory: answers every call with one scripted outcome and keeps the requests.
struct FakeServer {
    int32_t code = 0;
    std::string result;
    std::string errorText;
    std::vector<std::string> requests;

    ZEMServiceCall Call() {
        // The lambda captures this, so the FakeServer must outlive every use of the returned call.
        // Each call overwrites out and error and appends the parameter to requests.
        return [this](const std::string& operation, const std::string& parameter, std::string& out,
                      std::string& error) {
            // The download is expected to make only this one operation.
            EXPECT_EQ(operation, "CheckForUpdates");
            requests.push_back(parameter);
            out = result;
            error = errorText;
            return code;
        };
    }
};

// The record inside a request parameter, decoded by hand.
std::string RecordOf(const std::string& parameter) {
    const std::string open = "<ZEMRequest>";
    const std::string close = "</ZEMRequest>";
    // rfind from position 0 matches only at the start, so this checks that the parameter begins
    // with the open tag.
    EXPECT_EQ(parameter.rfind(open, 0), 0u);
    // The open and close tags are cut off by their lengths, leaving only the Base64 between them.
    std::string bytes =
        SWCipher::Base64Decode(parameter.substr(open.size(), parameter.size() - open.size() - close.size()));
    EXPECT_GE(bytes.size(), 2u);
    // The record must end in a UTF-16 NUL, which is removed before the text is converted back to
    // UTF-8.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
    return Utf16ToUtf8(BytesLEToUtf16(bytes.substr(0, bytes.size() - 2)));
}

class ConfigDownloadTest : public ::testing::Test {
  protected:
    TempFolder mFolder;
    // mFolder is declared before mStore, so it is built first and each test gets its own store
    // file.
    std::string mStore = mFolder / "ZEM.reg";
    LogCapture mLog;
    FakeServer mServer;
};

// The expected text fixes the exact form for key "K<&>1" and site 42: the record has no byte-order
// mark, ends in an encoded NUL, and its Base64 is broken into 72-character lines that each end in
// a newline.
TEST(ConfigDownloadRequest, RecordIsUtf16WithoutMarkEndsInNulAndIsBrokenInto72CharacterLines) {
    std::string parameter;
    ASSERT_TRUE(CConfigDownload::mblnRequestParameter("K<&>1", 42, parameter));
    // Made independently with Python's base64 and utf-16-le codecs.
    EXPECT_EQ(parameter,
              "<ZEMRequest>"
              "PABEAGEAdABhAD4APABMAGkAYwBlAG4AcwBlAEsAZQB5AD4ASwAmAGwAdAA7ACYAYQBtAHAA\n"
              "OwAmAGcAdAA7ADEAPAAvAEwAaQBjAGUAbgBzAGUASwBlAHkAPgA8AEYAbwByAG0AYQB0AFYA\n"
              "ZQByAHMAaQBvAG4APgAxADwALwBGAG8AcgBtAGEAdABWAGUAcgBzAGkAbwBuAD4APABFAG4A\n"
              "YwByAHkAcAB0AGkAbwBuAFYAZQByAHMAaQBvAG4APgAxADwALwBFAG4AYwByAHkAcAB0AGkA\n"
              "bwBuAFYAZQByAHMAaQBvAG4APgA8AFMAaQB0AGUASQBkAD4ANAAyADwALwBTAGkAdABlAEkA\n"
              "ZAA+ADwATABhAHMAdABNAG8AZABpAGYAaQBlAGQAPgAwADwALwBMAGEAcwB0AE0AbwBkAGkA\n"
              "ZgBpAGUAZAA+ADwALwBEAGEAdABhAD4AAAA=\n"
              "</ZEMRequest>");
}

TEST(ConfigDownloadAnswer, DecodesUtf16UpToNulAndDropsTheMark) {
    struct Case {
        const char* name;
        std::string result;
        bool decoded;
        std::string document;
    };
    // The bytes after the embedded NUL must be ignored, so the document stops at "<a/>".
    std::string withNul = Utf16ToBytesLE(u"<a/>") + std::string(2, '\0') + Utf16ToBytesLE(u"junk");
    // The "empty", "only a NUL" and "not Base64" cases all count as not decoded, so an answer with
    // no text before its NUL fails too.
    const std::vector<Case> cases = {
        {"plain", ServerAnswer("<Site>\xC3\xBC</Site>"), true, "<Site>\xC3\xBC</Site>"},
        {"byte-order mark", ServerAnswer("<Site/>", true), true, "<Site/>"},
        {"NUL ends the text", SWCipher::Base64Encode(withNul, false), true, "<a/>"},
        {"empty", "", false, ""},
        {"only a NUL", ServerAnswer(""), false, ""},
        {"not Base64", "!!!", false, ""},
    };
    for (const Case& c : cases) {
        std::string document;
        // document starts empty on each pass, so the next check also proves that a failed decode
        // leaves it empty.
        EXPECT_EQ(CConfigDownload::mblnDecodeAnswer(c.result, document), c.decoded) << c.name;
        EXPECT_EQ(document, c.document) << c.name;
    }
}

TEST_F(ConfigDownloadTest, NestedSiteIsLoadedAndLaterRequestsCarryItsSiteId) {
    mServer.result = ServerAnswer(kSite, true);
    ZEMSiteConfig config(mStore);
    bool changed = false;
    // changed comes back true because the loaded site differs from the freshly built config.
    ASSERT_TRUE(CConfigDownload::mblnDownloadConfig("site-key", config, false, changed, mServer.Call()));
    EXPECT_TRUE(changed);
    EXPECT_EQ(config.SiteId, 77);
    EXPECT_EQ(config.SiteName, "Depot & Annex");
    EXPECT_EQ(config.Communities, "public,ink");
    EXPECT_EQ(config.SNMPRequestTimeout, 3000);
    ASSERT_EQ(config.ScanRanges.size(), 1u);
    uint32_t stored = 0;
    // SiteId is also written to the store file at mStore, not only to the config in memory.
    EXPECT_TRUE(SWRegistryHelpers(mStore).mblnReadRegistryDWORD("SiteId", stored));
    EXPECT_EQ(stored, 77u);

    // A second download with the same config shows what each request carried. The first sent 0
    // from the fresh config, and the second sends the 77 loaded by the first.
    ASSERT_TRUE(CConfigDownload::mblnDownloadConfig("site-key", config, false, changed, mServer.Call()));
    ASSERT_EQ(mServer.requests.size(), 2u);
    EXPECT_NE(RecordOf(mServer.requests[0]).find("<SiteId>0</SiteId>"), std::string::npos);
    EXPECT_NE(RecordOf(mServer.requests[1]).find("<SiteId>77</SiteId>"), std::string::npos);

    // The success line must be logged, but neither the answer's auth key nor the key passed to the
    // call may be.
    std::string logs = mLog.Both();
    EXPECT_NE(logs.find("Successfully loaded the configuration file."), std::string::npos);
    EXPECT_EQ(logs.find("SECRET-AUTH-KEY"), std::string::npos);
    EXPECT_EQ(logs.find("site-key"), std::string::npos);
}

TEST_F(ConfigDownloadTest, FailuresAnswerFalseWithTheirLineAndNeverLogTheAnswer) {
    struct Case {
        const char* name;
        int32_t code;
        std::string result;
        bool changed;
        const char* line;
    };
    // When the answer cannot be used, only its decoded length is logged. "SECRET-AUTH-KEY <Site"
    // is 15+1+5 = 21 characters. The lowercase <site> case is 15+6+15+7+16 = 59, and because
    // <site> does not match Site, only the root element's name is reported.
    const std::vector<Case> cases = {
        {"unreachable", 1, "", false,
         "Failed web service call. Error: Could not connect to Dalmoor. SECRET-AUTH-KEY-free"},
        {"blank", 0, "", false, "Response from server was blank, configuration will be loaded from disk."},
        {"not XML", 0, ServerAnswer("SECRET-AUTH-KEY <Site"), false,
         "Failed to load the site node.  Configuration file is invalid.\n21 characters, not XML"},
        {"no Site", 0, ServerAnswer("<Configuration><site>SECRET-AUTH-KEY</site></Configuration>"), false,
         "Configuration file is invalid.\n59 characters, root element <Configuration>"},
    };
    for (const Case& c : cases) {
        // Each case gets its own capture, so only that case's lines are searched.
        LogCapture log;
        mServer.code = c.code;
        mServer.result = c.result;
        // The error text contains the marker with a suffix and is logged on the nonzero code, so
        // the marker check below is limited to code 0.
        mServer.errorText = "Could not connect to Dalmoor. SECRET-AUTH-KEY-free";
        ZEMSiteConfig config(mStore);
        bool changed = false;
        EXPECT_FALSE(CConfigDownload::mblnDownloadConfig("site-key", config, false, changed, mServer.Call()))
            << c.name;
        EXPECT_EQ(changed, c.changed) << c.name;
        std::string logs = log.Both();
        EXPECT_NE(logs.find(c.line), std::string::npos) << c.name << ": " << logs;
        if (c.code == 0) {
            EXPECT_EQ(logs.find("SECRET-AUTH-KEY"), std::string::npos) << c.name;
        }
    }
}

}  // namespace
