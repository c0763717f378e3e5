/*
 * Tests XmlUtils on documents parsed from text: child values read as integers, doubles, booleans
 * or text with a default when missing or unusable, attribute values, escaping and unescaping, and
 * loading from text and files. One test writes a UTF-16 configuration file through SWUtf16Writer
 * with escaped values and reads it back through LoadDocumentFromFile. That round trip ties the
 * escape rules to both the writer and the loader. Load failures must report a position or the file
 * name.
 */
#include "common/XmlUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/SWUtf16.h"
#include "platform/tests/TempFolder.h"

namespace {

// The text must parse; a failure marks the test failed and the caller's checks then run on an
// empty document.
pugi::xml_document Parse(const std::string& text) {
    pugi::xml_document document;
    std::string error;
    EXPECT_TRUE(XmlUtils::LoadDocumentFromText(document, text, error)) << error;
    return document;
}

// <Site><Value>text</Value></Site>
pugi::xml_document ValueDocument(const std::string& text) {
    return Parse("<Site><Value>" + text + "</Value></Site>");
}

template <typename T>
struct NumberCase {
    const char* text;
    T expected;
};

template <typename T>
void ExpectNumbers(const std::vector<NumberCase<T>>& cases, T defaultValue) {
    for (const auto& c : cases) {
        pugi::xml_document document = ValueDocument(c.text);
        EXPECT_EQ(XmlUtils::GetChildValue(document.child("Site"), "Value", defaultValue), c.expected)
            << "text '" << c.text << "'";
    }
}

TEST(XmlUtilsTest, IntegersFollowTheStrictRule) {
    // Surrounding whitespace and one leading sign are allowed and leading zeros read as decimal;
    // anything else, an empty text, or a value one past either end of the range gives the default
    // -5.
    ExpectNumbers<int32_t>({{"42", 42},
                            {" \r\n\t42 ", 42},
                            {"+42", 42},
                            {"-42", -42},
                            {"007", 7},
                            {"2147483647", std::numeric_limits<int32_t>::max()},
                            {"-2147483648", std::numeric_limits<int32_t>::min()},
                            {"2147483648", -5},
                            {"-2147483649", -5},
                            {"abc", -5},
                            {"12abc", -5},
                            {"4 2", -5},
                            {"", -5},
                            {"-", -5},
                            {"+-1", -5},
                            {"0x10", -5},
                            {"1.5", -5},
                            {"1,000", -5}},
                           -5);
    // For uint32_t, 4294967296 is one past the top and "-1" has no unsigned value, so both give
    // the default 9, while "+1" is accepted.
    ExpectNumbers<uint32_t>({{"4294967295", 4294967295u}, {"4294967296", 9u}, {"-1", 9u}, {"+1", 1u}}, 9u);
    // int64_t takes its full range; one past the maximum gives the default 3.
    ExpectNumbers<int64_t>({{"9223372036854775807", std::numeric_limits<int64_t>::max()},
                            {"9223372036854775808", 3},
                            {"-9000000000", -9000000000}},
                           int64_t{3});
}

TEST(XmlUtilsTest, DoublesTakeAFullStopWhateverTheLocale) {
    // Only plain decimals with a full stop parse, even with the whole or fractional part missing;
    // a comma, an exponent, a second stop, a stop alone, nan and inf all give the default 9.0.
    ExpectNumbers<double>({{"1.5", 1.5},
                           {"-0.25", -0.25},
                           {" 3 ", 3.0},
                           {".5", 0.5},
                           {"2.", 2.0},
                           {"1,5", 9.0},
                           {"1e3", 9.0},
                           {"1.2.3", 9.0},
                           {".", 9.0},
                           {"nan", 9.0},
                           {"inf", 9.0}},
                          9.0);
}

TEST(XmlUtilsTest, BooleansTakeWordsOrNumbers) {
    struct Case {
        const char* text;
        bool defaultValue;
        bool expected;
    };
    // The words true and false match in any case after blanks are trimmed, any non-zero integer is
    // true and 0 false, and any other word returns the default, as the two "yes" cases show.
    const Case cases[] = {
        {"true", false, true}, {" TRUE ", false, true}, {"False", true, false}, {"1", false, true},
        {"2", false, true},    {"0", true, false},      {"yes", true, true},    {"yes", false, false},
    };
    for (const auto& c : cases) {
        pugi::xml_document document = ValueDocument(c.text);
        EXPECT_EQ(XmlUtils::GetChildValue(document.child("Site"), "Value", c.defaultValue), c.expected)
            << c.text;
    }
}

TEST(XmlUtilsTest, ChildLookupTakesTheFirstDirectChildOfThatName) {
    pugi::xml_document document = Parse(
        "<Site><SiteId>1</SiteId><SiteId>2</SiteId><Inner><Port>99</Port></Inner>"
        "<Name> two  words </Name><Empty/><Mixed>a<![CDATA[<b>]]><i>c</i></Mixed></Site>");
    const pugi::xml_node site = document.child("Site");
    // Only the first of two SiteId children counts, and Port under Inner is not a direct child, so
    // the default 161 comes back.
    EXPECT_EQ(XmlUtils::GetChildValue(site, "SiteId", 0), 1);
    EXPECT_EQ(XmlUtils::GetChildValue(site, "Port", 161), 161);
    EXPECT_EQ(XmlUtils::GetChildValue(site, "Missing", 161), 161);
    EXPECT_EQ(XmlUtils::GetChildValue(site, "Missing", std::string("current")), "current");
    // Text keeps its whitespace; an empty element gives an empty text rather than the default.
    EXPECT_EQ(XmlUtils::GetChildValue(site, "Name", std::string("current")), " two  words ");
    EXPECT_EQ(XmlUtils::GetChildValue(site, "Empty", std::string("current")), "");
    // Mixed content is joined from the text, the CDATA section and the nested element's text in
    // order.
    EXPECT_EQ(XmlUtils::GetChildValue(site, "Mixed", std::string()), "a<b>c");
    // A literal default must give a text, not a bool.
    static_assert(std::is_same_v<decltype(XmlUtils::GetChildValue(site, "Name", "x")), std::string>);
    // The literal "false" comes back as text, not read as a bool.
    EXPECT_EQ(XmlUtils::GetChildValue(site, "Missing", "false"), "false");
    // A null node gives the default.
    EXPECT_EQ(XmlUtils::GetChildValue(pugi::xml_node(), "SiteId", 4), 4);
}

TEST(XmlUtilsTest, AttributeValues) {
    pugi::xml_document document = Parse("<ScanRange Type='Include' From='10.0.0.1' To='' Name='a&amp;b' />");
    const pugi::xml_node range = document.child("ScanRange");
    std::string value = "unchanged";
    // A missing attribute returns false and leaves the output as it was; an empty one is found and
    // gives an empty text; entities in values are resolved.
    EXPECT_FALSE(XmlUtils::GetAttributeValue(range, "Subnet", value));
    EXPECT_EQ(value, "unchanged");
    EXPECT_TRUE(XmlUtils::GetAttributeValue(range, "From", value));
    EXPECT_EQ(value, "10.0.0.1");
    EXPECT_TRUE(XmlUtils::GetAttributeValue(range, "To", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(XmlUtils::GetAttributeValue(range, "Name", value));
    EXPECT_EQ(value, "a&b");
}

TEST(XmlUtilsTest, EscapeAndUnescape) {
    // Text, Escape (messages and exports), EscapeKeepingLines (a file people edit).
    const std::string escapes[][3] = {
        {"a&b<c>'d\"e\tf\r\n\x01g\xC3\xA9", "a&amp;b&lt;c&gt;&apos;d\"e f   g\xC3\xA9",
         "a&amp;b&lt;c&gt;'d\"e\tf\r\ng\xC3\xA9"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"Tom & Jerry's <MFP>", "Tom &amp; Jerry&apos;s &lt;MFP&gt;", "Tom &amp; Jerry's &lt;MFP&gt;"},
        // U+FFFF, U+FFFE, then U+FFFD, which XML allows.
        {"\xEF\xBF\xBF\xEF\xBF\xBE\xEF\xBF\xBD", "  \xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"\xEF\xBF", "\xEF\xBF", "\xEF\xBF"},
    };
    // U+FFFF and U+FFFE become spaces in Escape and are dropped by EscapeKeepingLines; a cut-off
    // two-byte sequence passes both unchanged.
    for (const auto& [text, escaped, keepingLines] : escapes) {
        EXPECT_EQ(XmlUtils::Escape(text), escaped) << text;
        EXPECT_EQ(XmlUtils::EscapeKeepingLines(text), keepingLines) << text;
    }
    // Element wraps the text as given, without escaping it again.
    EXPECT_EQ(XmlUtils::Element("Name", "a&amp;b"), "<Name>a&amp;b</Name>");
    // Unescape resolves &amp;, &lt;, &gt; and &apos; and leaves &quot; as it is.
    EXPECT_EQ(XmlUtils::Unescape("&amp; &lt; &gt; &apos; &quot;"), "& < > ' &quot;");
    // Resolved in turn over the whole text, so an escaped reference is resolved twice.
    EXPECT_EQ(XmlUtils::Unescape("&amp;lt;"), "<");
}

// Texts go through a UTF-16 file as the configuration writer stores them and come back unchanged.
TEST(XmlUtilsTest, EscapedTextsSurviveAUtf16FileRoundTrip) {
    // A raw ampersand, a text that already looks like an entity, angle brackets, apostrophes and
    // multi-byte characters must each come back exactly.
    const std::string name = "R&D a&lt;b <x> 'q' \xC3\xA9\xF0\x9D\x84\x9E";
    const std::string from = "a&b &lt;";
    TempFolder folder;
    const std::string path = folder.File("ZEMConfig.xml");
    SWUtf16Writer writer;
    // The writer's default mark comes before the declaration, so the file is UTF-16LE and the
    // loader must decode it before parsing.
    writer << "<?xml version = '1.0' encoding = 'UTF-16'?>\r\n<Configuration>\r\n<Site>\r\n";
    writer << "\t<SiteName>" << XmlUtils::Escape(name) << "</SiteName>\r\n";
    writer << "\t<SiteId>12</SiteId>\r\n";
    // The value sits in a single-quoted attribute, where Escape's &apos; keeps an apostrophe from
    // ending it.
    writer << "\t\t<ScanRange From='" << XmlUtils::Escape(from) << "' />\r\n";
    writer << "</Site>\r\n</Configuration>\r\n";
    std::string error;
    ASSERT_TRUE(writer.SaveToFile(path, error)) << error;

    pugi::xml_document document;
    ASSERT_TRUE(XmlUtils::LoadDocumentFromFile(document, path, error)) << error;
    const pugi::xml_node site = document.child("Configuration").child("Site");
    EXPECT_EQ(XmlUtils::GetChildValue(site, "SiteName", std::string()), name);
    EXPECT_EQ(XmlUtils::GetChildValue(site, "SiteId", 0), 12);
    std::string value;
    ASSERT_TRUE(XmlUtils::GetAttributeValue(site.child("ScanRange"), "From", value));
    EXPECT_EQ(value, from);
}

TEST(XmlUtilsTest, LoadFailuresExplainThemselves) {
    pugi::xml_document document;
    std::string error;
    EXPECT_FALSE(XmlUtils::LoadDocumentFromText(document, "<Site>\n  <SiteId>1</Site>", error));
    // The error text starts with the line and column of the failure, here on the second line.
    EXPECT_EQ(error.rfind("line 2, column ", 0), 0u) << error;
    // Empty text is an error with a message.
    EXPECT_FALSE(XmlUtils::LoadDocumentFromText(document, "", error));
    EXPECT_FALSE(error.empty());

    TempFolder folder;
    error.clear();
    // A missing file fails with its name in the message.
    EXPECT_FALSE(XmlUtils::LoadDocumentFromFile(document, folder.File("ZEMConfig.xml"), error));
    EXPECT_NE(error.find("ZEMConfig.xml"), std::string::npos) << error;

    const std::string broken = folder.File("broken.xml");
    // A UTF-16 mark followed by an unfinished element: the file decodes but does not parse, and
    // the error must still name the file.
    std::ofstream(broken, std::ios::binary) << std::string("\xFF\xFE<\0S\0", 6);
    error.clear();
    EXPECT_FALSE(XmlUtils::LoadDocumentFromFile(document, broken, error));
    EXPECT_NE(error.find("broken.xml"), std::string::npos) << error;
}

}  // namespace
