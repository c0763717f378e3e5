/*
 * Checks the request CUpdate builds for the server. The parameter wraps a Base64 copy of the
 * UTF-16LE document in UpdateRequest tags, with lines of at most 72 characters. Text placed in the
 * version attribute is escaped, so it cannot close the element or add new ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZEM/Updater/CUpdate.h"
#include "common/SWCipher.h"
#include "common/SWUtf16.h"

namespace {

// The document's bytes as the service reads them: UTF-16LE, byte-order mark first, a NUL unit last.
std::string ExpectedBytes(const std::string& ascii) {
    return "\xFF\xFE" + Utf16ToBytesLE(Utf8ToUtf16(ascii)) + std::string(2, '\0');
}

TEST(CUpdateRequestTest, ParameterCarriesTheExactDocument) {
    std::string parameter = CUpdate::mstrRequestParameter("2.0.1.0", 42);
    const std::string open = "<UpdateRequest>";
    const std::string close = "</UpdateRequest>";
    ASSERT_EQ(parameter.rfind(open, 0), 0u);
    ASSERT_EQ(parameter.substr(parameter.size() - close.size()), close);
    std::string base64 = parameter.substr(open.size(), parameter.size() - open.size() - close.size());
    // Steps 73 characters at a time, 72 of text and a line feed. Every line, the last one
    // included, must end in a line feed, because npos from find would fail the comparison.
    for (size_t line = 0; line < base64.size(); line += 73) {
        EXPECT_LE(base64.find('\n', line) - line, 72u);
    }
    EXPECT_EQ(SWCipher::Base64Decode(base64),
              ExpectedBytes("<UpdateRequest><Versions><Version Name=\"ZEMVersion\" Value =\"2.0.1.0\"/>"
                            "</Versions><SiteId>42</SiteId></UpdateRequest>"));
}

TEST(CUpdateRequestTest, VersionTextCannotBreakTheDocument) {
    // -3 shows the site id is written as a signed number. substr(1) drops the document's first
    // unit, its byte-order mark.
    std::u16string document = CUpdate::mstrRequestDocument("1\"/><x a=\"<&", -3);
    EXPECT_EQ(Utf16ToUtf8(document.substr(1)),
              "<UpdateRequest><Versions><Version Name=\"ZEMVersion\" Value =\"1&quot;/&gt;&lt;x "
              "a=&quot;&lt;&amp;\"/>"
              "</Versions><SiteId>-3</SiteId></UpdateRequest>");
}

}  // namespace
