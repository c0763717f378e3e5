/*
 * Table tests of the update file checks. They cover a 64-digit checksum compared with an expected
 * text and a size parsed from text. They also cover the file name taken from a URL, which must be
 * a plain name before it may be used in the download folder.
 */
#include "ZEM/Updater/UpdateFileChecks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kDigest = "3A7BD3E2360A3D29EEA436FCFB7E44C735D117C42D1C1835420B6B9942DD4F1B";

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(UpdateFileChecksTest, ChecksumTable) {
    std::string wrongDigit = kDigest;
    // Flips one digit between 0 and 1, so the text keeps its length and form and differs in
    // exactly one place.
    wrongDigit[40] = wrongDigit[40] == '0' ? '1' : '0';
    // The comparison is case-sensitive and reads only the first 64 characters. Lower case fails,
    // text after the 64th character is ignored, and fewer than 64 characters never match.
    struct Case {
        const char* what;
        std::string expected;
        bool matches;
    } cases[] = {
        {"upper case", kDigest, true},
        {"lower case", Lower(kDigest), false},
        {"63 digits", kDigest.substr(0, 63), false},
        {"a wrong digit", wrongDigit, false},
        {"extra text after 64", kDigest + "  zemhelper", true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateChecksumMatches(kDigest, c.expected), c.matches) << c.what;
    }
}

TEST(UpdateFileChecksTest, SizeTable) {
    // Leading spaces and a plus sign are accepted, and parsing stops at the first non-digit, so
    // "12abc" gives 12. Text with no digits gives 0; a value too large for int64_t gives -1.
    struct Case {
        const char* text;
        int64_t size;
    } cases[] = {
        {"1234", 1234}, {"  42", 42},  {"+7", 7},
        {"-5", -5},     {"0", 0},      {"abc", 0},
        {"", 0},        {"12abc", 12}, {"99999999999999999999999", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateParseSize(c.text), c.size) << '"' << c.text << '"';
    }
    // A null pointer is read as no text and gives 0.
    EXPECT_EQ(UpdateParseSize(nullptr), 0);
}

TEST(UpdateFileChecksTest, OnlyPlainNamesStayInTheFolder) {
    EXPECT_EQ(UpdateLocalFileName("https://u.dalmoor.com/files/zemhelper"), "zemhelper");
    EXPECT_EQ(UpdateLocalFileName("zemengine.deb"), "zemengine.deb");
    // A URL that ends in a slash leaves an empty name, which UpdateIsPlainFileName refuses.
    EXPECT_EQ(UpdateLocalFileName("https://u.dalmoor.com/files/"), "");

    for (const char* name : {"zemhelper", "zemengine.deb", "zem-site-agent_2.0.2.0_amd64.deb", "A_1.b-2"}) {
        EXPECT_TRUE(UpdateIsPlainFileName(name)) << name;
    }
    // Refused: an empty name, dot names, a leading dot, a space, a backslash, query characters, a
    // percent sign and bytes outside ASCII.
    for (const char* name : {"", ".", "..", ".bashrc", "a b", "a\\b", "x?y=1", "%2e%2e", "caf\xc3\xa9"}) {
        EXPECT_FALSE(UpdateIsPlainFileName(name)) << name;
    }
    // A 201-character name is refused even though each of its characters is allowed.
    EXPECT_FALSE(UpdateIsPlainFileName(std::string(201, 'a')));
}

}  // namespace
