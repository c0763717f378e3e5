/*
 * Tests the cipher helpers: Decipher refuses damaged cipher texts with a reason and an empty
 * output, wrapped Base64 input is read whatever its line breaks, bad key material is refused both
 * ways, and the hex, Base64 and SHA-256 helpers give fixed results. Cipher texts for the failure
 * cases are built from the lower-level Blowfish, Base64 and gzip helpers so each stage can be
 * broken on its own.
 */
#include "common/SWCipher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/SWCipherKeys.h"
#include "platform/tests/TempFolder.h"

namespace {

SWCipherParams SettingsParams() {
    return SWCipherKeys::SettingsString(SWSettingReader());
}

// The first 32 hex digits are the 16 key bytes the settings profile uses.
std::string RawSettingsKey() {
    std::string key;
    SWCipher::HexDecode(std::string(SWCipherKeys::kDefaultSettingsKey).substr(0, 32), key);
    return key;
}

std::string RawSettingsIV() {
    std::string iv;
    SWCipher::HexDecode(SWCipherKeys::kDefaultSettingsIV, iv);
    return iv;
}

// Base64 of a Blowfish-CBC cipher text of the given bytes under the settings key.
std::string SettingsCipherOf(const std::string& data) {
    std::string encrypted, error;
    EXPECT_TRUE(SWCipher::BlowfishEncrypt(RawSettingsKey(), RawSettingsIV(), data, encrypted, error))
        << error;
    return SWCipher::Base64Encode(encrypted, true);
}

std::string GzipOf(const std::string& data) {
    std::string packed, error;
    EXPECT_TRUE(SWCipher::Gzip(data, packed, error)) << error;
    return packed;
}

TEST(SWCipher, RejectedCipherTextsGiveFalseAndAReason) {
    std::string blockWithoutPadding, error;
    ASSERT_TRUE(SWCipher::BlowfishEncrypt(RawSettingsKey(), RawSettingsIV(), std::string("1234567\0", 8),
                                          blockWithoutPadding, error));
    blockWithoutPadding.resize(8);  // the last block decrypts to data ending in 0x00: no valid padding

    std::string badCrc = GzipOf("hello world");
    // A gzip stream ends with the CRC-32 and then the length, four bytes each, so size minus 8 is
    // the first CRC byte.
    badCrc[badCrc.size() - 8] ^= 0x01;
    std::string longText(2000, 'q');
    for (size_t i = 0; i < longText.size(); ++i) {
        longText[i] = static_cast<char>('a' + (i * 7919) % 26);
    }
    std::string truncated = GzipOf(longText);
    // Halving the gzip of 2000 varied letters leaves a stream that ends before its trailer.
    truncated.resize(truncated.size() / 2);

    struct Case {
        const char* name;
        std::string cipherText;
    } cases[] = {
        {"empty", ""},
        {"not a whole block", SWCipher::Base64Encode("1234567", true)},
        {"bad padding", SWCipher::Base64Encode(blockWithoutPadding, true)},
        {"not gzip", SettingsCipherOf("not a gzip stream")},
        {"gzip crc", SettingsCipherOf(badCrc)},
        {"gzip truncated", SettingsCipherOf(truncated)},
    };
    for (const Case& c : cases) {
        // Seeded so the check shows a failed Decipher clears its output.
        std::string out = "left over", reason;
        EXPECT_FALSE(SWCipher::Decipher(SettingsParams(), c.cipherText, out, reason)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
    }
}

TEST(SWCipher, LinesOf72AreAcceptedWithAnyLineBreaks) {
    std::string plain;
    for (int i = 0; i < 400; ++i) {
        plain += std::to_string(i * 7919 % 1000);
    }
    std::string cipherText, error;
    ASSERT_TRUE(SWCipher::Encipher(SettingsParams(), plain, cipherText, error));
    // More than three lines of 73 bytes, 72 characters plus LF, means at least three full lines
    // are checked.
    ASSERT_GT(cipherText.size(), 3u * 73);
    ASSERT_EQ(cipherText.back(), '\n');
    size_t lineStart = 0;
    for (size_t lf; (lf = cipherText.find('\n', lineStart)) != std::string::npos; lineStart = lf + 1) {
        bool last = lf + 1 == cipherText.size();
        if (!last) {
            EXPECT_EQ(lf - lineStart, 72u);
        }
    }

    // Three variants of one text: no breaks, CRLF breaks, and a space and tab in place of each LF.
    std::string flat, crlf, blanks;
    for (char c : cipherText) {
        if (c == '\n') {
            crlf += "\r\n";
            blanks += " \t";
        } else {
            flat += c;
            crlf += c;
            blanks += c;
        }
    }
    for (const std::string& variant : {cipherText, flat, crlf, blanks}) {
        std::string out;
        EXPECT_TRUE(SWCipher::Decipher(SettingsParams(), variant, out, error)) << error;
        EXPECT_EQ(out, plain);
    }
}

TEST(SWCipher, MalformedKeyMaterialIsRefused) {
    SWCipherParams nonHexKey = SettingsParams();
    nonHexKey.keyHex[5] = 'G';
    SWCipherParams shortKey = SettingsParams();
    // 64 hex digits hold 32 bytes, so a request for 33 can't be met.
    shortKey.keyBytes = 33;  // more than the 32 bytes the text holds
    SWCipherParams shortIV = SettingsParams();
    shortIV.ivHex.resize(14);
    SWCipherParams tinyKey = SettingsParams();
    tinyKey.keyBytes = 3;  // below what Blowfish takes
    for (const SWCipherParams& params : {nonHexKey, shortKey, shortIV, tinyKey}) {
        std::string out, error;
        EXPECT_FALSE(SWCipher::Encipher(params, "text", out, error));
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(error.empty());
        // Twelve Base64 characters with one pad give 8 bytes, a whole block, so the refusal comes
        // from the key material.
        EXPECT_FALSE(SWCipher::Decipher(params, "AAAAAAAAAAA=\n", out, error));
    }
}

TEST(SWCipher, HexAndBase64Helpers) {
    // Encoding writes upper-case digits, while decoding takes either case but refuses an odd digit
    // count, spaces and signs.
    EXPECT_EQ(SWCipher::HexEncode(std::string("\x00\xAB\xFF\x10", 4)), "00ABFF10");
    struct HexCase {
        const char* text;
        bool ok;
    } hexCases[] = {{"", true},    {"00abFF10", true}, {"0", false},
                    {"0G", false}, {"00 ", false},     {"-1", false}};
    for (const HexCase& c : hexCases) {
        std::string out;
        EXPECT_EQ(SWCipher::HexDecode(c.text, out), c.ok) << c.text;
    }
    std::string decoded;
    ASSERT_TRUE(SWCipher::HexDecode("00abFF10", decoded));
    EXPECT_EQ(decoded, std::string("\x00\xAB\xFF\x10", 4));

    EXPECT_EQ(SWCipher::Base64Encode("abcd", false), "YWJjZA==");
    // With lines on, even a short text ends in LF, yet empty input gives empty output.
    EXPECT_EQ(SWCipher::Base64Encode("abcd", true), "YWJjZA==\n");
    EXPECT_EQ(SWCipher::Base64Encode("", true), "");
    // Decoding passes over spaces, tabs, CR and LF anywhere in the text.
    EXPECT_EQ(SWCipher::Base64Decode(" YW\r\nJj\tZA==\n"), "abcd");
}

TEST(SWCipher, Sha256OfFile) {
    TempFolder folder;
    struct Case {
        std::string content;
        const char* digest;
    } cases[] = {{"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
                 {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"}};
    for (const Case& c : cases) {
        std::ofstream(folder.File("f"), std::ios::binary | std::ios::trunc) << c.content;
        std::string digest, error;
        EXPECT_TRUE(SWCipher::Sha256File(folder.File("f"), digest, error)) << error;
        // Digests come back as 64 upper-case hex digits.
        EXPECT_EQ(digest, c.digest);
    }
    std::string digest, error;
    EXPECT_FALSE(SWCipher::Sha256File(folder.File("missing"), digest, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SWCipher::Sha256File(folder.Path(), digest, error)) << "a folder is not a file";
}

}  // namespace
