/*
 * Tests a Base64 codec for UTF-16 text: encoding writes each code unit low byte first, appends a
 * NUL unit and breaks the output into LF-ended lines of 72, and decoding reverses this, passing
 * over characters outside the alphabet and stopping at the first NUL unit.
 */
#include "common/SWBase64UTF16.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Splits on LF and flags any text after the last LF, since every encoded line, the last included,
// must end with one.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        lines.push_back(text.substr(start, lf - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last LF";
    return lines;
}

TEST(SWBase64UTF16, EncodesLittleEndianUnitsWithTerminatingNul) {
    struct Case {
        std::u16string text;
        std::string encoded;
    } cases[] = {
        {u"", "AAA=\n"},
        {u"A", "QQAAAA==\n"},
        {u"\uFEFF<", "//48AAAA\n"},  // a byte-order mark is kept as given
        {u"\u20AC", "rCAAAA==\n"},   // high byte second
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_TRUE(mblnBase64EncodeUTF16(c.text, out));
        EXPECT_EQ(out, c.encoded);
    }
}

TEST(SWBase64UTF16, LinesOf72EachEndedByLF) {
    struct Case {
        size_t characters;
        std::vector<size_t> lineLengths;
    } cases[] = {{53, {72, 72}}, {54, {72, 72, 4}}, {17, {48}}};
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(mblnBase64EncodeUTF16(std::u16string(c.characters, u'x'), out));
        std::vector<size_t> lengths;
        for (const std::string& line : SplitLines(out)) {
            lengths.push_back(line.size());
        }
        EXPECT_EQ(lengths, c.lineLengths) << c.characters << " characters";
    }
}

TEST(SWBase64UTF16, RoundTripsAnyUnits) {
    const std::u16string texts[] = {
        u"",
        u"plain",
        u"\U0001F5A8 printer \U0001D11E and \u00E4\u00F6\u00FC",  // surrogate pairs and BMP letters
        u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><ZEMRequest/>",
        std::u16string(500, u'\uD7FF'),
    };
    for (const std::u16string& text : texts) {
        std::string encoded;
        ASSERT_TRUE(mblnBase64EncodeUTF16(text, encoded));
        // Seeded so the check shows the decoded text replaces what was there.
        std::u16string decoded = u"stale";
        EXPECT_TRUE(mblnBase64DecodeUTF16(encoded, decoded));
        EXPECT_EQ(decoded, text);
    }
}

TEST(SWBase64UTF16, DecodeSkipsForeignCharactersAndStopsAtNul) {
    std::string encoded;
    ASSERT_TRUE(mblnBase64EncodeUTF16(std::u16string(60, u'y'), encoded));
    std::string crlf;
    for (char c : encoded) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::u16string expected;
    } cases[] = {
        {"CR LF", crlf, true, std::u16string(60, u'y')},
        {"blanks", " QQ BC\tAA==", true, u"AB"},       // "A", "B" without a NUL unit
        {"stops at NUL", "QQAAAEIAAAA=", true, u"A"},  // "A", NUL, "B", NUL
        {"odd byte dropped", "QQBC", true, u"A"},
        {"empty", "", false, u""},
        {"nothing in the alphabet", "\r\n\t !*", false, u""},
    };
    for (const Case& c : cases) {
        // Seeded so the checks show a failed decode leaves the output empty.
        std::u16string out = u"stale";
        EXPECT_EQ(mblnBase64DecodeUTF16(c.text, out), c.ok) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

}  // namespace
